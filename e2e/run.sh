#!/usr/bin/env bash
# Runs the end-to-end suite: the real program under a virtual X display and a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/velmoran-radio ] || { echo "build/velmoran-radio is missing: run tools/build.sh first" >&2; exit 1; }
mkdir -p e2e/.artifacts
export NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
files=("$@")
[ ${#files[@]} -gt 0 ] || mapfile -t files < <(ls e2e/*.test.js)
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node --test --test-concurrency=1 "${files[@]}"
