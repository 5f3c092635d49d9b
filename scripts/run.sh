#!/usr/bin/env bash
# Installs what the project needs, builds, and runs the main job: the DVR
# simulator on loopback with the video wall viewer connected to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)"
exec bash scripts/demo.sh "$@"
