#!/usr/bin/env bash
# Installs what the project needs, builds everything into build/ with warnings
# as errors (the ci preset, as scripts/run.sh configures it: what that built is
# not built again) and runs the tests once each: a failing test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# Programs run without a desktop session (the build runs the test programs to
# list their tests, draws its pictures with Qt) get a private runtime folder, as
# a session would give them.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)  # mode 0700
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
cmake --preset ci >/dev/null
cmake --build build -j "$jobs"
# GUI tests run on Qt's offscreen platform; OpenGL tests start their own Xvfb.
# The tests' programs get a runtime folder of the build's own (build/test-runtime).
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300
