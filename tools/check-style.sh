#!/usr/bin/env bash
# The checks that keep the code's form: ESLint over every script, clang-format over the C++ sources
# (.clang-format), the whitespace rules of .editorconfig, and clang-tidy (.clang-tidy, tools/tidy.sh)
# over the C++ sources of a build. Prints what is off; exits 1 if anything is.
# C++ files listed in tools/format-pending.txt are older than the format check and are skipped by it
# until they are formatted; take a file off the list when you format it.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

npx --no-install eslint . || status=1

if command -v clang-format >/dev/null; then
  pending=$(grep -v '^\s*#' tools/format-pending.txt 2>/dev/null || true)
  while IFS= read -r file; do
    grep -qxF "$file" <<<"$pending" && continue
    if ! out=$(clang-format --dry-run --Werror "$file" 2>&1); then
      echo "$out" | head -6
      echo "[style] $file: not formatted (clang-format -i $file)"
      status=1
    fi
  done < <(git ls-files -- 'host/*.cpp' 'host/*.h' 'tools/*.cpp')
else
  echo "[style] clang-format missing: C++ format not checked"; status=1
fi

# .editorconfig: no trailing spaces, no tabs, a final newline.
text=$(git ls-files -- '*.cpp' '*.h' '*.js' '*.cmake' '*.in' '*.sh' '*.md' '*.html' '*.css' '*.json' '*.txt' \
  'CMakeLists.txt' '.ci/*' ':!www/tests/fixtures/**' ':!www/assets/fonts/*.txt' ':!package-lock.json')
if lines=$(grep -nP '[ \t]+$|\t' $text); then
  echo "$lines" | head -20 | sed 's/^/[style] trailing space or tab: /'
  status=1
fi
for f in $text; do
  if [ -s "$f" ] && [ "$(tail -c1 "$f" | od -An -tx1 | tr -d ' ')" != "0a" ]; then
    echo "[style] $f: no newline at the end"
    status=1
  fi
done
# Last: it needs build/compile_commands.json (tools/test.sh builds before it runs these checks).
tools/tidy.sh || status=1
exit $status
