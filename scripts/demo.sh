#!/usr/bin/env bash
# Starts the DVR simulator and shows its channels in the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
out=$(mktemp)
"$bin/dvrsim" --port 0 >"$out" &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q listening "$out" && break
  sleep 0.1
done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$out" | head -1)
echo "DVR simulator on 127.0.0.1:$port"
if [ -x "$bin/wallview" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$bin/wallview" "$@" "127.0.0.1:$port:admin:"
  else
    # No screen: show the wall offscreen for a while and keep a picture of it.
    shot=${ORVA_DEMO_SNAPSHOT:-wall.png}
    "$bin/wallview" --offscreen --seconds "${ORVA_DEMO_SECONDS:-10}" --snapshot "$shot" "$@" "127.0.0.1:$port:admin:"
    echo "no display: the wall was shown offscreen and saved to $shot"
  fi
elif [ -x "$bin/dvrprobe" ]; then
  "$bin/dvrprobe" --host 127.0.0.1 --port "$port" --user admin --password "" --info
else
  wait $sim
fi
