#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, the fuzz preset, build-fuzz/), runs
# each once over the inputs kept in the tree (tests/fuzz/TARGET/seeds and
# regressions), then fuzzes each from them for a bounded time. A crash, a
# sanitizer report, a failed check, an input running past the time limit or
# a process growing past the memory limit fails the run; the input that did
# it is left as build-fuzz/TARGET-crash-* (or -timeout-, -oom-): mend the
# fault and keep the input in the target's regressions/.
#
# Usage: scripts/fuzz.sh [seconds per target] [target...]
#   CI:              scripts/fuzz.sh 25            (every target, 25 s each)
#   a longer run:    scripts/fuzz.sh 3600 fuzz_rvw
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-25}"
shift || true
all=(fuzz_net fuzz_settings fuzz_rvw fuzz_disk fuzz_ini fuzz_registry fuzz_emap fuzz_backup fuzz_update
     fuzz_disk_walk fuzz_playback fuzz_emap_web fuzz_emap_picture fuzz_record_folder fuzz_emap_socket)
if [ "$#" -gt 0 ]; then targets=("$@"); else targets=("${all[@]}"); fi
# Memory per process and time per input: a runaway fails as a crash does.
# AddressSanitizer keeps freed memory in a quarantine of 256 MB by default;
# a small one, given back to the system, leaves the limit to the readers.
limits=(-rss_limit_mb=384 -malloc_limit_mb=384 -timeout=10)
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:allocator_release_to_os_interval_ms=500}"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j4 --target "${targets[@]}"
passed=0
failed=0
for t in "${targets[@]}"; do
  kept="tests/fuzz/$t"
  corpus="build-fuzz/corpus/$t"
  log="build-fuzz/$t.log"
  mkdir -p "$corpus"
  dirs=()
  for d in "$kept/seeds" "$kept/regressions"; do [ -d "$d" ] && dirs+=("$d"); done
  # The kept inputs once each, then the bounded run that may add to the corpus.
  if "build-fuzz/bin/$t" "${limits[@]}" -runs=0 -artifact_prefix="build-fuzz/$t-" "${dirs[@]}" >"$log" 2>&1 &&
     "build-fuzz/bin/$t" "${limits[@]}" -max_total_time="$secs" -artifact_prefix="build-fuzz/$t-" \
       -print_final_stats=1 "$corpus" "${dirs[@]}" >>"$log" 2>&1; then
    echo "$t: clean for ${secs}s ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$') runs)"
    passed=$((passed + 1))
  else
    echo "$t: FAILED, the end of $log:"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz targets clean: $passed of $((passed + failed))"
[ "$failed" -eq 0 ]
