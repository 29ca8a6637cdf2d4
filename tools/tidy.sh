#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the C++ sources of host/, tools/ and bench/, against the build's
# build/compile_commands.json: run it after a build (tools/test.sh builds first). Runs the files
# side by side, prints each finding once, its wall time, and exits 1 on a finding.
# Findings in a file listed in tools/tidy-pending.txt are printed but do not fail; take a file off
# the list when its findings are fixed.
set -uo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-tidy >/dev/null; then
  echo "[tidy] clang-tidy missing (apt-get install clang-tidy)"; exit 1
fi
if [ ! -f build/compile_commands.json ]; then
  echo "[tidy] no build/compile_commands.json: build first (tools/build.sh)"; exit 1
fi

started=${EPOCHREALTIME/./}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Only the files the build compiles (bench/ and the fuzz targets may be configured out).
git ls-files -- 'host/*.cpp' 'tools/*.cpp' 'bench/*.cpp' | while IFS= read -r f; do
  grep -qF "\"file\": \"$PWD/$f\"" build/compile_commands.json && echo "$f"
done >"$out/files"
# One log per file; clang-tidy's own exit status only repeats what its log says.
xargs -a "$out/files" -P "${TIDY_JOBS:-$(nproc)}" -I{} sh -c \
  'clang-tidy -p build --quiet "$1" >"$2/$(echo "$1" | tr / _).log" 2>&1; exit 0' _ {} "$out"

# A finding in a header is reported by every file that includes it: once is enough.
findings=$(cat "$out"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
  sed -E "s|^$PWD/||; :up; s|(^\|/)[^/.][^/]*/\.\./|\\1|; t up" | sort -u)
crashed=$(grep -lE '^(LLVM ERROR|Stack dump|PLEASE submit a bug report)' "$out"/*.log || true)
pending=$(grep -v '^\s*#' tools/tidy-pending.txt 2>/dev/null || true)
status=0
count=0
held=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  file=${line%%:*}
  if grep -qxF "$file" <<<"$pending"; then
    echo "[tidy] (pending) $line"; held=$((held + 1))
  else
    echo "[tidy] $line"; count=$((count + 1)); status=1
  fi
done <<<"$findings"
for log in $crashed; do
  echo "[tidy] clang-tidy crashed:"; head -5 "$log"; status=1
done
ms=$(((${EPOCHREALTIME/./} - started) / 1000))
printf '[tidy] %d files, %d findings, %d more in files of tools/tidy-pending.txt, %d.%d s\n' \
  "$(wc -l <"$out/files")" "$count" "$held" $((ms / 1000)) $((ms % 1000 / 100))
exit $status
