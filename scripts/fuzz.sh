#!/usr/bin/env bash
# Builds only the libFuzzer targets (clang, the fuzz preset, build-fuzz/) and
# runs each for a bounded time; any crash, leak or failed check fails the run.
# Usage: scripts/fuzz.sh [seconds per target]   (default 25)
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-25}"
targets=(fuzz_net fuzz_settings)
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j4 --target "${targets[@]}"
# Seeds: an HTTP answer followed by a command packet, and a bare video header.
mkdir -p build-fuzz/fuzz_net_corpus build-fuzz/fuzz_settings_corpus
printf '\x02HTTP/1.1 200 OK\r\n\r\nQCM\xff\x10\x00\x00\x00\xa2\xa2\x00\x01\x00\x00\x00\x00' \
  > build-fuzz/fuzz_net_corpus/seed_login
printf '\x00QVR\xff\x18\x00\x00\x00\x19\x00\x85\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00' \
  > build-fuzz/fuzz_net_corpus/seed_video
passed=0
failed=0
for t in "${targets[@]}"; do
  log="build-fuzz/$t.log"
  if "build-fuzz/bin/$t" -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="build-fuzz/$t-" -print_final_stats=1 "build-fuzz/${t}_corpus" >"$log" 2>&1; then
    echo "$t: clean for ${secs}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)"
    passed=$((passed + 1))
  else
    echo "$t: FAILED, the end of $log:"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz targets clean: $passed of $((passed + failed))"
[ "$failed" -eq 0 ]
