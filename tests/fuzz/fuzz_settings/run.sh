#!/usr/bin/env bash
# Builds the settings fuzzer with the fuzz preset and runs it for a bounded time.
# Usage: tests/fuzz/fuzz_settings/run.sh [seconds]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/../../.."
secs=${1:-30}
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz_settings -j4
corpus=build-fuzz/fuzz_settings_corpus
mkdir -p "$corpus"
exec build-fuzz/bin/fuzz_settings -max_total_time="$secs" -max_len=8192 -timeout=10 \
  -print_final_stats=1 "$corpus"
