#!/usr/bin/env bash
# Installs what the project needs, builds everything into build/ and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build build -j "$jobs"
# GUI tests run on Qt's offscreen platform; OpenGL tests start their own Xvfb.
export QT_QPA_PLATFORM=offscreen
# A test that fails once on a loaded machine runs again; a second failure fails the run.
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2
