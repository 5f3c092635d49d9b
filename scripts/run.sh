#!/usr/bin/env bash
# Installs what the project needs, builds, and runs the main job: the DVR
# simulator on loopback with ORVA showing its live wall.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)"
exec bash scripts/demo.sh "$@"
