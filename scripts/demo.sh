#!/usr/bin/env bash
# The main job: the DVR simulator on loopback and ORVA showing its 16 channels.
# ORVA runs in a demo profile ($ORVA_DEMO_HOME, default build/demo) that is
# seeded anew each time with the DVR "DVR Simulator", the group "Simulator"
# and auto-connect to it. Without a display ORVA runs on a private Xvfb for
# $ORVA_DEMO_SECONDS (default 10); a picture of the whole screen is saved as
# orva.png ($ORVA_DEMO_SNAPSHOT) before ORVA is asked to close.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
home="${ORVA_DEMO_HOME:-$root/build/demo}"
shot="${ORVA_DEMO_SNAPSHOT:-$PWD/orva.png}"
seconds="${ORVA_DEMO_SECONDS:-10}"

out=$(mktemp)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f "$out"
}
trap cleanup EXIT

"$bin/dvrsim" --port 0 --channels 16 --user admin --password "" >"$out" &
pids+=($!)
for _ in $(seq 100); do
  grep -q listening "$out" && break
  sleep 0.1
done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$out" | head -1)
[ -n "$port" ] || { echo "the DVR simulator did not start" >&2; exit 1; }
echo "DVR simulator on 127.0.0.1:$port"

# A fresh demo profile; first-run accounts, so no login.
rm -rf "$home"
mkdir -p "$home/config" "$home/data" "$home/tmp"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" ORVA_TEMP_DIR="$home/tmp"
chmod 700 "$home/tmp"
"$bin/orvaconfig" --dvr-add "DVR Simulator" 127.0.0.1 "$port" admin "" 16 >/dev/null
"$bin/orvaconfig" --group-add Simulator >/dev/null
"$bin/orvaconfig" --auto-connect 1

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/orva" "$@"
  exit $?
fi

# No screen: a private Xvfb without a window manager. -noreset: a server that
# resets as its last client leaves drops a client connecting in that moment.
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$fdfile" ] && break
  sleep 0.1
done
display=$(head -1 "$fdfile")
rm -f "$fdfile"
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
"$bin/orva" "$@" &
orva=$!
sleep "$seconds"
"$bin/xgrab" "$shot" && echo "no display: ORVA ran on a private X server; the screen was saved to $shot"
kill -TERM "$orva"
status=0
wait "$orva" || status=$?
[ "$status" -eq 0 ] || echo "orva ended with status $status" >&2
exit "$status"
