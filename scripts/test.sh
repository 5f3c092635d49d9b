#!/usr/bin/env bash
# Installs what the project needs, builds everything into build/ with warnings
# as errors (the ci preset) and runs the tests once each: a failing test fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset ci >/dev/null
cmake --build build -j "$jobs"
# GUI tests run on Qt's offscreen platform; OpenGL tests start their own Xvfb.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300
