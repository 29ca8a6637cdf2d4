#!/usr/bin/env bash
# Runs the end-to-end suite: the real program under a virtual X display and a private session bus.
# Each file runs once; a failure counts.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/velmoran-radio ] || { echo "build/velmoran-radio is missing: run tools/build.sh first" >&2; exit 1; }
mkdir -p e2e/.artifacts
export NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
files=("$@")
[ ${#files[@]} -gt 0 ] || mapfile -t files < <(ls e2e/*.test.js)

# -noreset: by default the X server resets when its last client leaves, between two tests, and a
# client that connects during the reset cannot open the display (trayer did, now and then).
if [ -z "${VELMORAN_E2E_INNER:-}" ]; then
  export VELMORAN_E2E_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "${files[@]}"
fi

# A file that hangs (a test waiting on a process that never answers, a helper left running) fails
# on its own after FILE_TIMEOUT seconds, with everything it started, instead of holding up the run.
limit=${FILE_TIMEOUT:-600}
opts=(--test --test-concurrency=1)
node --help | grep -- --test-force-exit >/dev/null && opts+=(--test-force-exit)
passed=0 failed=0 failures=()
for f in "${files[@]}"; do
  start=$SECONDS
  if timeout --kill-after=20 "$limit" node "${opts[@]}" "$f"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$f")
    [ $((SECONDS - start)) -lt "$limit" ] || echo "# e2e: $f did not end within ${limit} s: stopped"
  fi
  echo "# e2e: $f took $((SECONDS - start)) s"
done
[ ${#failures[@]} -eq 0 ] || echo "# e2e: failed: ${failures[*]}"
echo "# e2e: of ${#files[@]} files, $passed passed, $failed failed"
[ "$failed" -eq 0 ]
