#!/usr/bin/env bash
# The main job: the DVR simulator on loopback and ORVA showing its 16 channels.
# ORVA runs in a demo profile ($ORVA_DEMO_HOME, default build/demo) that is
# seeded anew each time with the DVR "DVR Simulator", the group "Simulator"
# and auto-connect to it. Without a display ORVA runs on a private Xvfb: the
# screen is grabbed until every tile of the 16-cell wall shows its channel's
# live video (VIDEO_WAIT seconds at most), that grab is saved as orva.png
# ($ORVA_DEMO_SNAPSHOT), and ORVA stays up $ORVA_DEMO_SECONDS more (default 10)
# before it is asked to close. No video in time: the last grab is saved all
# the same, the job says so and fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
home="${ORVA_DEMO_HOME:-$root/build/demo}"
shot="${ORVA_DEMO_SNAPSHOT:-$PWD/orva.png}"
seconds="${ORVA_DEMO_SECONDS:-10}"
# The first start after a build (font caches, a busy machine) may take long.
VIDEO_WAIT=120

out=$(mktemp)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$out" "$work"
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
# Without a desktop session the programs get a private runtime folder, as a
# session would give them.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$home/runtime"
  export XDG_RUNTIME_DIR="$home/runtime"
fi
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

# The tiles of the 4 x 4 wall (the window fills the screen without a window
# manager) and the colour the simulator gives each channel's picture.
tile_x=(411 847 1283 1719)
tile_y=(234 477 721 964)
colours=("200 40 40" "40 160 40" "40 60 200" "200 160 30" "160 40 160" "30 160 160" "130 80 40"
         "90 90 170" "170 100 120" "60 120 60" "180 120 60" "50 100 140" "140 140 40" "100 40 100"
         "40 100 100" "150 60 60")
# Tiles of the grab showing their channel's picture.
live_tiles() {
  local raw="$work/screen.rgb" n=0 t r g b want
  ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt rgb24 "$raw" || { echo 0; return; }
  [ "$(stat -c %s "$raw")" -eq $((1920 * 1080 * 3)) ] || { echo 0; return; }
  for t in $(seq 0 15); do
    read -r r g b < <(od -An -tu1 -j $(((tile_y[t / 4] * 1920 + tile_x[t % 4]) * 3)) -N3 "$raw")
    read -r -a want <<<"${colours[t]}"
    if [ $((r - want[0])) -lt 40 ] && [ $((want[0] - r)) -lt 40 ] && [ $((g - want[1])) -lt 40 ] &&
       [ $((want[1] - g)) -lt 40 ] && [ $((b - want[2])) -lt 40 ] && [ $((want[2] - b)) -lt 40 ]; then
      n=$((n + 1))
    fi
  done
  echo "$n"
}

grab="$work/screen.png"
live=0
started=$SECONDS
while :; do
  if ! kill -0 "$orva" 2>/dev/null; then
    status=0
    wait "$orva" || status=$?
    echo "orva ended before its wall showed video (status $status)" >&2
    exit 1
  fi
  if "$bin/xgrab" "$grab" 2>/dev/null; then
    live=$(live_tiles "$grab")
    [ "$live" -eq 16 ] && break
  fi
  [ $((SECONDS - started)) -ge "$VIDEO_WAIT" ] && break
  sleep 1
done
[ -f "$grab" ] && cp "$grab" "$shot"
if [ "$live" -ne 16 ]; then
  echo "no live video: after ${VIDEO_WAIT} s $live of the 16 tiles showed their channel; the screen was saved to $shot" >&2
  kill -TERM "$orva"
  wait "$orva" || true
  exit 1
fi
echo "no display: ORVA ran on a private X server; all 16 tiles showed live video after $((SECONDS - started)) s; the screen was saved to $shot"
sleep "$seconds"
kill -TERM "$orva"
status=0
wait "$orva" || status=$?
[ "$status" -eq 0 ] || echo "orva ended with status $status" >&2
exit "$status"
