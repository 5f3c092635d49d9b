#!/usr/bin/env bash
# Installs what the project needs, builds the programs the main job runs, and
# runs it: the DVR simulator on loopback with ORVA showing its live wall.
# build/ is configured as scripts/test.sh configures it (the ci preset), so the
# test command then builds only what this one did not: the tests and the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset ci >/dev/null
cmake --build build -j "$(nproc)" --target orva dvrsim orvaconfig xgrab
exec bash scripts/demo.sh "$@"
