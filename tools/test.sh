#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check and test: format and lint (clang-tidy
# reads the build's compile_commands.json, so the build comes first), host unit tests
# (CTest), the core again under sanitizers with a bounded fuzz run, page unit tests (node --test)
# and the end-to-end suite (the real binary under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
status=0
echo "== format and lint, clang-tidy"
tools/check-style.sh || status=1
echo "== host unit tests"
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" ctest --output-on-failure -j2) || status=1
echo "== host core with sanitizers, and a fuzz run"
tools/sanitize.sh || status=1
echo "== page unit tests"
npm test || status=1
echo "== end-to-end tests"
e2e/run.sh || status=1
exit $status
