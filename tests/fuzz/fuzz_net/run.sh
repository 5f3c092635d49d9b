#!/usr/bin/env bash
# Builds the network fuzz target with the fuzz preset (clang, AddressSanitizer)
# and runs it for a bounded time. Usage: tests/fuzz/fuzz_net/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/../../.."
secs="${1:-30}"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz_net -j4
corpus="build-fuzz/fuzz_net_corpus"
mkdir -p "$corpus"
# Seeds: an HTTP answer followed by a command packet, and a bare video header.
printf '\x02HTTP/1.1 200 OK\r\n\r\nQCM\xff\x10\x00\x00\x00\xa2\xa2\x00\x01\x00\x00\x00\x00' > "$corpus/seed_login"
printf '\x00QVR\xff\x18\x00\x00\x00\x19\x00\x85\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00' > "$corpus/seed_video"
build-fuzz/bin/fuzz_net -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$corpus"
