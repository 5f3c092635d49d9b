#!/usr/bin/env bash
# The table of endings: every way a program of the project ends (its close
# box, SIGTERM, SIGINT, SIGHUP, SIGQUIT, the end of its display) by the job it
# runs (Reelview's ToAVI, Disk Backup and file play; ORVA's recording, backup
# and smart search), each cell played against the real programs under Xvfb.
# A cell checks the exit status (0; 131 after SIGQUIT, by the program's own
# exit, never killed by the signal) and that nothing a job cut keeps a whole
# name; the run checks the kernel's log for a crash of either program (when
# this machine lets it be read). The suite runs most cells; this runs all of
# them, the heavy ones too, and prints the table.
#
# Usage: scripts/endings.sh [--jobs J]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=2
while [ "$#" -gt 0 ]; do
  case "$1" in
    --jobs) jobs="$2"; shift ;;
    *) echo "endings.sh: unknown argument '$1' (see the head of scripts/endings.sh)" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)  # mode 0700
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
[ -f build/build.ninja ] || cmake --preset ci >/dev/null
cmake --build build -j "$(nproc)" --target player_tests app_tests reelview orva fusedisk >/dev/null
export QT_QPA_PLATFORM=offscreen ORVA_BIN_DIR="$PWD/build/bin"

# program|test filter, one cell group a line.
groups=(
  "player_tests|All/ReelviewEndings.*"
  "player_tests|Key/ReelviewEndingsKey.*"
  "player_tests|ReelviewClose.*"
  "player_tests|ReelviewStall.*"
  "app_tests|Ways/OrvaEndings.*:OrvaClose.SigtermAsTheDisplayEndsWhileRecordingAll"
  "app_tests|*OrvaBackupEndings.*:OrvaBackupOnX.SigtermDuringABackupEndsOrvaWithWholeFiles"
  "app_tests|Ways/OrvaSearchEndings.*"
)

crashes() {
  dmesg 2>/dev/null | grep -E '(reelview|orva).*(segfault|trap|general protection)' | wc -l || true
}
readable=1
dmesg >/dev/null 2>&1 || readable=0
before=$(crashes)

logs=build/endings
rm -rf "$logs"
mkdir -p "$logs"
run_group() {
  local program=${1%%|*} filter=${1#*|} n=$2
  "build/bin/$program" --gtest_also_run_disabled_tests --gtest_filter="$filter" >"$logs/group$n.log" 2>&1 || true
}
n=0
for g in "${groups[@]}"; do
  run_group "$g" "$n" &
  n=$((n + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

after=$(crashes)
echo "== endings table"
grep -h -E '^\[ +(OK|FAILED|SKIPPED) +\] [^ ]+ \(' "$logs"/group*.log | sed -E 's/^\[ +([A-Z]+) +\] ([^ ]+) .*/\1 \2/' | sort -k2 |
  awk '{ printf "%-8s %s\n", $1, $2 }'
count() { cat "$logs"/group*.log | grep -c -E "^\[ +$1 +\] [^ ]+ \(" || true; }
passed=$(count OK)
failed=$(count FAILED)
skipped=$(count SKIPPED)
if [ "$readable" = 1 ]; then
  echo "kernel log: $((after - before)) crash line(s) of reelview or orva during the run"
else
  echo "kernel log: not readable here"
fi
echo "== $passed passed, $failed failed, $skipped skipped (logs in $logs)"
[ "$failed" = 0 ] && [ "$skipped" = 0 ] && [ "$((after - before))" = 0 ]
