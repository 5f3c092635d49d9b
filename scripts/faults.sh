#!/usr/bin/env bash
# Runs the fault tables: each cell a failure mode at a moment, played against
# the real programs, its invariants checked after it. A table is the test
# program build/bin/faults_TABLE (sources in tests/faults/TABLE/); a cell is
# one of its tests. A cell fails when an invariant breaks and also when it
# cannot run here (no loop devices, not root...): it never passes silently.
#
# Usage: scripts/faults.sh TABLE... [--sample N] [--seed S] [--cell NAME] [--jobs J] [--list]
#   TABLE         record, live or all
#   --sample N    N cells of each table, chosen by the seed (default: every cell);
#                 heavy cells are never drawn
#   --seed S      the sample's seed, and the one the cells draw their durations and
#                 rates from (FAULTS_SEED; default: from the clock; printed either way)
#   --cell NAME   only the cells whose name holds NAME (to repeat a failing one)
#   --jobs J      cells run side by side (default 1)
#   --list        print the cells and run nothing
# Each cell's output is kept in build/faults/TABLE/CELL.log. A heavy cell (its
# test's name begins with Heavy: it needs more time or processor cores than a
# CI cell has) runs alone, when named by --cell or in a run of every cell.
set -euo pipefail
cd "$(dirname "$0")/.."
tables=()
sample=""
seed=""
cell=""
jobs=1
list=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    record | live) tables+=("$1") ;;
    all) tables+=(record live) ;;
    --sample) sample="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --cell) cell="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --list) list=1 ;;
    *) echo "faults.sh: unknown argument '$1' (see the head of scripts/faults.sh)" >&2; exit 2 ;;
  esac
  shift
done
[ "${#tables[@]}" -gt 0 ] || { echo "faults.sh: name a table: record, live or all" >&2; exit 2; }
[ -n "$seed" ] || seed=$(date +%s)

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)  # mode 0700
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
[ -f build/build.ninja ] || cmake --preset ci >/dev/null
cmake --build build -j "$(nproc)" --target "${tables[@]/#/faults_}" >/dev/null

# The cells of a table, one full test name a line.
cells_of() {
  "build/bin/faults_$1" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    /^  / { print suite $1 }'
}
# The lines in a seeded order: the same seed, the same order.
shuffled() {
  awk -v seed="$1" 'BEGIN { srand(seed) } { printf "%.12f\t%s\n", rand(), $0 }' | sort -n | cut -f2-
}

export QT_QPA_PLATFORM=offscreen ORVA_BIN_DIR="$PWD/build/bin"
# The cells draw their durations and rates from it: the same seed, the same draws.
export FAULTS_SEED="$seed"
mkdir -p build/test-runtime && chmod 700 build/test-runtime
passed=0
failed=0
failures=()
for t in "${tables[@]}"; do
  mapfile -t cells < <(cells_of "$t" | { if [ -n "$cell" ]; then grep -F -- "$cell" || true; else cat; fi; })
  if [ -n "$sample" ]; then
    mapfile -t cells < <(printf '%s\n' "${cells[@]}" | grep -v '\.Heavy' | shuffled "$seed" | head -n "$sample")
  fi
  if [ -n "$list" ]; then
    printf '%s\n' "${cells[@]}"
    continue
  fi
  echo "== fault table $t: ${#cells[@]} cell(s), seed $seed"
  logs="build/faults/$t"
  mkdir -p "$logs"
  # Each cell in a process of its own, at most $jobs at a time; its verdict
  # is written beside its log.
  run_cell() {
    local t="$1" c="$2" log="$3" start rc=0
    start=$SECONDS
    XDG_RUNTIME_DIR="$PWD/build/test-runtime" timeout -k 10 900 \
      "build/bin/faults_$t" --gtest_filter="$c" --gtest_color=no >"$log" 2>&1 || rc=$?
    local verdict=PASS
    if [ "$rc" -ne 0 ]; then
      verdict=FAIL
    elif grep -q '^\[  SKIPPED \]' "$log" || ! grep -q '^\[  PASSED  \] 1 test' "$log"; then
      verdict="CANNOT RUN"
    fi
    echo "$verdict $((SECONDS - start))" >"$log.verdict"
  }
  names=()
  for c in "${cells[@]}"; do
    limit=$jobs
    [[ "$c" == *.Heavy* ]] && limit=1
    while [ "$(jobs -rp | wc -l)" -ge "$limit" ]; do wait -n || true; done
    name=${c//\//_}
    names+=("$name")
    run_cell "$t" "$c" "$logs/$name.log" &
    if [ "$limit" -eq 1 ]; then wait || true; fi
  done
  wait || true
  for i in "${!cells[@]}"; do
    c=${cells[$i]}
    log="$logs/${names[$i]}.log"
    v=$(sed 's/ [0-9]*$//' "$log.verdict")
    s=$(awk '{ print $NF }' "$log.verdict")
    if [ "$v" = PASS ]; then
      echo "PASS $c (${s}s)"
      passed=$((passed + 1))
    else
      echo "$v $c (${s}s)"
      # What broke: the failure lines of the cell, and its skip reason.
      grep -E -A4 '(Failure|SKIPPED|Skipped|cannot run|error:)' "$log" | grep -v '^\[ *RUN' | head -n 24 | sed 's/^/    /'  || true
      echo "    repeat: bash scripts/faults.sh $t --seed $seed --cell '$c'    (log: $log)"
      failed=$((failed + 1))
      failures+=("$t $c")
    fi
  done
done
[ -n "$list" ] && exit 0
if [ "$failed" -gt 0 ]; then
  echo "failing cells (seed $seed):"
  printf '  %s\n' "${failures[@]}"
fi
echo "fault table cells passed: $passed of $((passed + failed))"
[ "$failed" -eq 0 ]
