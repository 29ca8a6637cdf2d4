#!/usr/bin/env bash
# The host's core under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang into
# build-asan: its unit tests once, then the fuzz target over host/fuzz/corpus for a bounded time
# (FUZZ_SECONDS, 60 by default). Any report fails the run. The shell (GTK, WebKit) is not built here.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORAN_WERROR=OFF \
  -DVELMORAN_SANITIZE=ON -DVELMORAN_BUILD_FUZZERS=ON >/dev/null
cmake --build build-asan -j"$(nproc)" --target velmoran_tests velmoran_fuzz_commands

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== host unit tests with sanitizers"
build-asan/velmoran_tests --gtest_brief=1

echo "== fuzzing the page commands for ${seconds} s"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/inputs"
# New inputs go to the scratch folder; the checked-in corpus is only read. -close_fd_mask=2 keeps
# the commands' log lines out (libFuzzer's own report still shows).
# Its progress lines go to a file: the last few are shown, more when it fails.
if ! build-asan/velmoran_fuzz_commands -max_total_time="$seconds" -timeout=10 -close_fd_mask=2 \
  -print_final_stats=1 "$work/inputs" host/fuzz/corpus >"$work/fuzz.log" 2>&1; then
  tail -n 200 "$work/fuzz.log"
  exit 1
fi
tail -n 12 "$work/fuzz.log"
