#!/usr/bin/env bash
# Installs what the project needs, builds the programs the main job runs, and
# runs it: the DVR simulator on loopback with ORVA showing its live wall.
# build/ is configured as scripts/test.sh configures it (the ci preset), so the
# test command then builds only what this one did not: the tests and the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Programs run without a desktop session (the build draws its pictures with
# Qt) get a private runtime folder, as a session would give them.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)  # mode 0700
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
cmake --preset ci >/dev/null
cmake --build build -j "$(nproc)" --target orva dvrsim orvaconfig xgrab
bash scripts/demo.sh "$@"
