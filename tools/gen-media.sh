#!/usr/bin/env bash
# Regenerates the program's media files: fonts, icons and logos, the start jingle, the AM clips
# with their stills and posters, the tray pictures and the desktop launcher icons.
#
# Debian packages: ffmpeg sox imagemagick webp python3-fonttools fonts-league-spartan espeak-ng
#
# The results are committed; a build never runs this script. Running it twice with the same
# package versions gives the same bytes (single-threaded encoders, no timestamps, no tool
# version strings in the files).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WWW=$ROOT/www
PY=/usr/bin/python3
SPARTAN=/usr/share/fonts/opentype/league-spartan
FONT_BOLD=$SPARTAN/LeagueSpartan-Bold.otf
FONT_BLACK=$SPARTAN/LeagueSpartan-Black.otf
BRAND=#d4202e

need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "gen-media: '$1' not found (Debian package $2)" >&2
    exit 1
  fi
}
need ffmpeg ffmpeg
need sox sox
need convert imagemagick
need cwebp webp
need espeak-ng espeak-ng
need soxi sox
[ -x "$PY" ] && "$PY" -c 'import fontTools' 2>/dev/null || { echo "gen-media: python3-fonttools missing" >&2; exit 1; }
[ -f "$FONT_BOLD" ] || { echo "gen-media: fonts-league-spartan missing" >&2; exit 1; }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

webp() { cwebp -quiet -q "${3:-88}" -m 6 -metadata none "$1" -o "$2"; }
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
BITEXACT=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 -map_chapters -1)

mkdir -p "$WWW/assets/fonts" "$WWW/assets/icons" "$WWW/sounds/velmoran" "$WWW/am" \
  "$ROOT/host/resources" "$ROOT/packaging/icons"

# ---------------------------------------------------------------- fonts
# League Spartan ships as CFF-flavoured OpenType; the page wants TrueType. The seven weights of
# the page's family map onto the nearest shipped weights.
echo "fonts"
"$PY" - "$SPARTAN" "$WWW/assets/fonts" <<'PYEOF'
import sys
from fontTools.ttLib import TTFont, newTable
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen

src_dir, out_dir = sys.argv[1], sys.argv[2]
weights = [
    ("Light", "Light"), ("Book", "Regular"), ("Medium", "Medium"), ("Demi", "SemiBold"),
    ("Bold", "Bold"), ("ExtraBold", "ExtraBold"), ("Heavy", "Black"),
]

def to_truetype(font):
    order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyphs = {}
    for name in order:
        tt_pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(tt_pen, 1.0, reverse_direction=True))
        glyphs[name] = tt_pen.glyph()
    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = glyphs
    for tag in ("CFF ", "VORG"):
        if tag in font:
            del font[tag]
    glyf.compile(font)
    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    for field in ("maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements"):
        setattr(maxp, field, 0)
    maxp.compile(font)
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font.sfntVersion = "\x00\x01\x00\x00"

for page_name, shipped in weights:
    font = TTFont(f"{src_dir}/LeagueSpartan-{shipped}.otf", recalcTimestamp=False)
    to_truetype(font)
    font.save(f"{out_dir}/FuturaCyrillic{page_name}.ttf", reorderTables=True)
PYEOF
# The licence, with the copyright lines, from the Debian package's copyright file.
{
  sed -n 's/^Copyright: /Copyright (c) /p; s/^           \([0-9]\)/Copyright (c) \1/p' \
    /usr/share/doc/fonts-league-spartan/copyright | head -3
  echo
  echo "Converted to TrueType from League Spartan (https://github.com/theleagueof/league-spartan)."
  echo
  awk '/^License: OFL-1.1/{on=1; next} on && /^[^ ]/{exit} on{print}' \
    /usr/share/doc/fonts-league-spartan/copyright | sed 's/^ //; s/^\.$//'
} >"$WWW/assets/fonts/OFL.txt"

# ---------------------------------------------------------------- the radio set
# An old table radio drawn in a 512 x 512 frame: wooden case, cream front, speaker grille,
# dial window with needle, two knobs, antenna.
radio_draw() {  # $1 = case, $2 = front, $3 = dark details, $4 = dial text, $5 = needle
  cat <<EOF
stroke $3 stroke-width 8 line 300,176 402,78
stroke none fill $3 circle 402,78 414,78
fill $1 stroke $3 stroke-width 8 roundrectangle 70,170 442,420 34,34
stroke none fill $2 roundrectangle 98,198 414,392 18,18
fill $3 roundrectangle 120,220 270,370 14,14
fill $2 rectangle 134,244 256,252 rectangle 134,266 256,274 rectangle 134,288 256,296
rectangle 134,310 256,318 rectangle 134,332 256,340
fill $3 roundrectangle 290,220 394,284 10,10
stroke $4 stroke-width 4 line 304,240 304,252 line 322,240 322,252 line 340,240 340,252
line 358,240 358,252 line 376,240 376,252 line 304,262 380,262
stroke $5 stroke-width 6 line 348,230 348,276
stroke none fill $3 circle 316,334 316,358 circle 370,334 370,358
stroke $2 stroke-width 5 line 316,334 316,318 line 370,334 382,322
stroke none fill $3 roundrectangle 110,418 160,446 6,6 roundrectangle 352,418 402,446 6,6
EOF
}

echo "icons and logos"
# App icon: the radio on the brand red.
convert -size 512x512 "xc:$BRAND" -draw "$(radio_draw '#7a4526' '#f3e3c4' '#2a1610' '#f6e7d0' "$BRAND")" \
  -strip -define png:exclude-chunks=date,time "$TMP/icon.png"
webp "$TMP/icon.png" "$WWW/assets/icon.webp" 90
# The background layer's picture: the icon in grey (the luminance weights of CSS grayscale(1)) at
# opacity .1, so that the layer needs no filter and no opacity while it moves.
convert "$TMP/icon.png" -fx '0.2126*r+0.7152*g+0.0722*b' -alpha set -channel A -evaluate set 10% +channel \
  -strip -define png:exclude-chunks=date,time "PNG32:$TMP/icon-grey.png"
cwebp -quiet -q 90 -alpha_q 100 -exact -m 6 -metadata none "$TMP/icon-grey.png" -o "$WWW/assets/icon_grey.webp"
for s in 48 72 96 128 192 256 512; do
  convert "$TMP/icon.png" -filter Lanczos -resize "${s}x${s}" -strip -define png:exclude-chunks=date,time "$TMP/icon-$s.png"
  webp "$TMP/icon-$s.png" "$WWW/assets/icons/icon-$s.webp" 90
done
for s in 16 32 48 64 128 256 512; do
  convert "$TMP/icon.png" -filter Lanczos -resize "${s}x${s}" -strip -define png:exclude-chunks=date,time \
    "PNG32:$ROOT/packaging/icons/$s.png"
done

# Tray pictures: the radio's silhouette with its details cut out; black for light panels (a
# template picture), white for dark ones. Drawn large and scaled down for smooth edges.
convert -size 512x512 xc:white -draw "$(radio_draw black white black white white)" \
  -colorspace gray -negate -filter Lanczos -resize 44x44 "$TMP/tray-mask.png"
for variant in black:tray-radio white:tray-radio-light; do
  colour=${variant%%:*}
  convert -size 44x44 "xc:$colour" "$TMP/tray-mask.png" -alpha off -compose CopyOpacity -composite \
    -strip -define png:exclude-chunks=date,time "PNG32:$ROOT/host/resources/${variant#*:}.png"
done

# Wordmarks.
# The header's logo bar is white and the splash is black: brand red reads on both.
convert -size 1200x360 xc:none -font "$FONT_BLACK" -pointsize 210 -fill "$BRAND" -gravity north \
  -annotate +0+20 VELMORAN \
  -fill "$BRAND" -draw "roundrectangle 470,262 730,340 16,16" \
  -font "$FONT_BOLD" -pointsize 62 -fill white -annotate +0+268 RADIO \
  -strip "$TMP/logo.png"
webp "$TMP/logo.png" "$WWW/assets/logo.webp" 90
convert -size 1200x360 xc:white -font "$FONT_BLACK" -pointsize 210 -fill "$BRAND" -gravity north \
  -annotate +0+20 VELMORAN \
  -fill "$BRAND" -draw "roundrectangle 470,262 730,340 16,16" \
  -font "$FONT_BOLD" -pointsize 62 -fill white -annotate +0+268 RADIO \
  -strip "$TMP/velmoran_logo.png"
webp "$TMP/velmoran_logo.png" "$WWW/assets/velmoran_logo@4x.webp" 90

# Station logo.
cat >"$WWW/assets/pimbo_logo.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 240 240" width="240" height="240">
  <circle cx="120" cy="120" r="112" fill="#ffcc33" stroke="#1d1011" stroke-width="8"/>
  <circle cx="86" cy="96" r="14" fill="#1d1011"/>
  <circle cx="154" cy="96" r="14" fill="#1d1011"/>
  <path d="M66 140 Q120 196 174 140" fill="none" stroke="#1d1011" stroke-width="12" stroke-linecap="round"/>
  <path d="M40 60 L16 20 M200 60 L224 20" stroke="#1d1011" stroke-width="8" stroke-linecap="round"/>
  <text x="120" y="228" text-anchor="middle" font-family="sans-serif" font-weight="900"
        font-size="34" fill="#d4202e" stroke="#1d1011" stroke-width="1.5">PIMBO</text>
</svg>
EOF
# The same in pure white, as the background layer shows it (brightness 0, then inverted), so that
# the layer needs no filter while it moves.
sed -E 's/(fill|stroke)="#[0-9a-f]{6}"/\1="#fff"/g' "$WWW/assets/pimbo_logo.svg" >"$WWW/assets/pimbo_logo_white.svg"

# Web app manifest of the phone builds (lists the icon set).
{
  echo '{'
  echo '  "name": "VELMORAN Radio",'
  echo '  "short_name": "VELMORAN",'
  echo '  "start_url": "index.html",'
  echo '  "display": "standalone",'
  echo '  "orientation": "portrait",'
  echo "  \"background_color\": \"$BRAND\","
  echo "  \"theme_color\": \"$BRAND\","
  echo '  "icons": ['
  sep=""
  for s in 48 72 96 128 192 256 512; do
    printf '%s    { "src": "assets/icons/icon-%s.webp", "sizes": "%sx%s", "type": "image/webp", "purpose": "any maskable" }' \
      "$sep" "$s" "$s" "$s"
    sep=$',\n'
  done
  printf '\n  ]\n}\n'
} >"$WWW/manifest.json"

# ---------------------------------------------------------------- start jingle
# A plucked major arpeggio with a little echo; -R makes sox's noise source repeatable.
echo "jingle"
sox -R -n -r 44100 -c 1 "$TMP/jingle.wav" synth 2.6 \
  pluck C4 pluck E4 pluck G4 pluck C5 pluck E5 \
  delay 0 .16 .32 .48 .64 remix - fade 0 2.6 .9 echo 0.8 0.7 120 0.25 norm -3
"${FF[@]}" -i "$TMP/jingle.wav" -c:a libmp3lame -b:a 96k -ar 44100 -ac 2 -id3v2_version 0 -write_xing 0 \
  "${BITEXACT[@]}" "$WWW/sounds/velmoran/jingle1.mp3"

# ---------------------------------------------------------------- AM band
# Each clip is a scene of the series: its caption spoken (espeak-ng, German) over a little room
# tone and radio crackle, a soft chime as it opens and a quiet pad under it. The picture is the
# series title and the caption over a warm dial-window background, with the sound's waveform
# moving in the middle. Square, so that the cover box shows all of it.
echo "AM clips"
SERIES="Funkstube Solvena"
CLIPS_JS=$WWW/js/channels/amclips.js
# The FM demo stations play at -17.8 to -20.9 LUFS integrated (tools/demo.js); the clips sit in
# their middle, so a band switch keeps the level.
AM_LUFS=-19.5
# Two voices take turns, so that an episode sounds like people talking.
VOICES=("de+m3 -p 38 -s 138" "de+f4 -p 52 -s 142")
LEAD=0.7   # the chime before the line
TAIL=0.7   # the room after it
SIDE=360
FPS=20
EPISODES=(
  "a1|Teil 1|630|4bcfc339 31831446 96e97fc9 a41b5997 c26224f8 8ae8a200 a75955d6"
  "a2|Bierkrieg|900|f9cbcd77 3ffddc40 7c05dfbc 97ad9c42 97a1a73a f5f7d399"
  "a3|Teil 3|1170|184cb6ab fa21c9d8 cbdbe1d6 dfe36db3 82ff6f89 42568916 95fd54bd 06098ec9 59a71e2b"
  "a4|Teil 4|1440|1683b378 6484bbd2 2bf52b84"
)
# Chime notes per episode (Hz): a falling third, in another key for each episode.
CHIMES=("784 659" "698 587" "880 740" "659 523")
FONT_SEMI=$SPARTAN/LeagueSpartan-SemiBold.otf

caption_of() {  # $1 = code: the caption of the clip table
  sed -n "s/.*code: '$1', caption: '\(.*\)' },*\$/\1/p" "$CLIPS_JS"
}
loudness_of() {  # $1 = audio file: integrated loudness in LUFS
  ffmpeg -nostdin -hide_banner -i "$1" -af ebur128 -f null - 2>&1 | awk '$1 == "I:" { v = $2 } END { print v }'
}
# The background every picture of the band shares: the dial window's radial glow; the clips have
# a cream frame inside the edge.
am_backdrop() {  # $1 = side, $2 = output, $3 = "frame" for a cream frame inside the edge
  local s=$1 m=$(($1 / 24)) r=$(($1 / 20)) frame=()
  [ "${3:-}" = frame ] && frame=(-fill none -stroke '#f6e7d04d' -strokewidth 2
    -draw "roundrectangle $m,$m $((s - m - 1)),$((s - m - 1)) $r,$r")
  convert -size "${s}x${s}" radial-gradient:'#4a2722-#120a0b' "${frame[@]}" \
    -strip -define png:exclude-chunks=date,time "$2"
}

episode_no=0
clip_no=0
for row in "${EPISODES[@]}"; do
  IFS='|' read -r dir name khz codes <<<"$row"
  out=$WWW/am/$dir
  rm -rf "$out"
  mkdir -p "$out"
  read -r chime1 chime2 <<<"${CHIMES[$episode_no]}"

  # The poster: series, episode and frequency, kept inside the band that a 4:3 crop 25 % from the
  # top leaves visible (the band sheet's picture), so it has no frame to cut.
  am_backdrop 480 "$TMP/poster-bg.png"
  convert "$TMP/poster-bg.png" -gravity north \
    -font "$FONT_BOLD" -pointsize 34 -fill '#f6e7d0' -kerning 2 -annotate +0+64 "${SERIES^^}" \
    -fill '#ff6b6b' -draw "rectangle 150,116 330,119" \
    -font "$FONT_BLACK" -pointsize 84 -fill white -kerning 0 -annotate +0+150 "$name" \
    -font "$FONT_BOLD" -pointsize 30 -fill '#ff6b6b' -kerning 3 -annotate +0+272 "AM $khz kHz" \
    -stroke '#f6e7d0' -strokewidth 3 \
    -draw "line 110,340 370,340 $(for x in $(seq 110 26 370); do printf 'line %s,326 %s,340 ' "$x" "$x"; done)" \
    -stroke '#ff3b3b' -strokewidth 4 -draw "line $((110 + (episode_no * 2 + 1) * 26)),312 $((110 + (episode_no * 2 + 1) * 26)),348" \
    -strip -quality 86 "$out/poster.jpg"

  am_backdrop "$SIDE" "$TMP/clip-bg.png" frame
  for code in $codes; do
    caption=$(caption_of "$code")
    [ -n "$caption" ] || { echo "gen-media: no caption for $code in $CLIPS_JS" >&2; exit 1; }
    voice=${VOICES[$((clip_no % ${#VOICES[@]}))]}
    read -r v_name v_pitch_opt v_pitch v_speed_opt v_speed <<<"$voice"

    # The line, spoken; espeak-ng speaks the plain apostrophe.
    espeak-ng -v "$v_name" "$v_pitch_opt" "$v_pitch" "$v_speed_opt" "$v_speed" -w "$TMP/speech.wav" "${caption//’/\'}"
    speech=$(soxi -D "$TMP/speech.wav")
    total=$(awk -v s="$speech" -v a="$LEAD" -v b="$TAIL" -v f="$FPS" 'BEGIN { t = a + s + b; printf "%.3f", int(t * f + 0.999) / f }')
    "${FF[@]}" -i "$TMP/speech.wav" \
      -f lavfi -i "anoisesrc=color=brown:amplitude=0.5:sample_rate=44100:seed=$((clip_no + 1)):duration=$total" \
      -f lavfi -i "aevalsrc=exprs='if(lt(random(0)\,0.0003)\,(random(1)-0.5)\,0)':sample_rate=44100:duration=$total" \
      -f lavfi -i "aevalsrc=exprs='0.5*sin(2*PI*$chime1*t)*exp(-5*t)+0.4*sin(2*PI*$chime2*(t-0.22))*exp(-5*(t-0.22))*gte(t\,0.22)':sample_rate=44100:duration=$total" \
      -f lavfi -i "aevalsrc=exprs='(sin(2*PI*110*t)+0.6*sin(2*PI*164.8*t)+0.4*sin(2*PI*220.5*t))*(0.8+0.2*sin(2*PI*0.4*t))':sample_rate=44100:duration=$total" \
      -filter_complex "[0:a]aresample=44100,highpass=f=180,lowpass=f=3800,acompressor=threshold=0.1:ratio=3:attack=5:release=120,
          aecho=0.8:0.5:32:0.16,adelay=${LEAD}s:all=1,apad,atrim=0:$total,volume=1.0[voice];
        [1:a]highpass=f=60,lowpass=f=900,volume=0.02[room];
        [2:a]lowpass=f=2500,volume=0.12[crackle];
        [3:a]lowpass=f=4000,volume=0.10[chime];
        [4:a]lowpass=f=600,afade=t=in:d=0.6,afade=t=out:st=$(awk -v t="$total" 'BEGIN { print t - 0.6 }'):d=0.6,volume=0.006[pad];
        [voice][room][crackle][chime][pad]amix=inputs=5:normalize=0,aformat=sample_fmts=flt:channel_layouts=mono[a]" \
      -map '[a]' -c:a pcm_f32le "$TMP/mix.wav"
    gain=$(awk -v l="$(loudness_of "$TMP/mix.wav")" -v t="$AM_LUFS" 'BEGIN { printf "%.2f", t - l }')
    "${FF[@]}" -i "$TMP/mix.wav" -af "volume=${gain}dB,alimiter=limit=0.89:level=0" -c:a pcm_f32le "$TMP/scene.wav"

    # The picture: title and episode at the top, the caption as the subtitle, the waveform between.
    convert "$TMP/clip-bg.png" -gravity north \
      -font "$FONT_BOLD" -pointsize 25 -fill '#f6e7d0' -kerning 1.5 -annotate +0+36 "${SERIES^^}" \
      -font "$FONT_SEMI" -pointsize 16 -fill '#ff6b6b' -kerning 1 -annotate +0+70 "$name · AM $khz kHz" \
      \( -size 300x88 -background none -font "$FONT_SEMI" -pointsize 23 -fill white -gravity center \
         caption:"„${caption}“" \) -gravity north -geometry +0+238 -composite \
      -strip -define png:exclude-chunks=date,time "$TMP/frame.png"
    "${FF[@]}" -loop 1 -framerate "$FPS" -i "$TMP/frame.png" -i "$TMP/scene.wav" \
      -filter_complex "[1:a]showwaves=s=300x96:mode=cline:rate=$FPS:scale=sqrt:colors=0xff6b6b[w];
        [0:v][w]overlay=x=30:y=122:shortest=1,format=yuv420p[v]" \
      -map '[v]' -map 1:a -t "$total" -r "$FPS" \
      -c:v libx264 -profile:v baseline -level 3.0 -pix_fmt yuv420p -preset slow -crf 32 -tune animation \
      -g $((FPS * 2)) -threads 1 \
      -c:a aac -b:a 48k -ac 1 -ar 44100 \
      -movflags +faststart "${BITEXACT[@]}" "$out/$code.mp4"
    # The still: a frame from the middle of the line.
    "${FF[@]}" -ss "$(awk -v a="$LEAD" -v s="$speech" 'BEGIN { printf "%.2f", a + s * 0.45 }')" -i "$out/$code.mp4" \
      -frames:v 1 -q:v 5 "${BITEXACT[@]}" -update 1 "$out/$code.jpg"
    clip_no=$((clip_no + 1))
  done
  episode_no=$((episode_no + 1))
done

echo "done: $(du -sh "$WWW/assets" "$WWW/am" "$WWW/sounds" | tr '\n' ' ')"
