#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent and quiet.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsqlite3-dev libssl-dev libjsoncpp-dev libpugixml-dev libcurl4-openssl-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  portaudio19-dev
  libopencv-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libqt6svg6-dev libgl-dev libegl-dev
  xvfb xauth libgl1-mesa-dri mesa-utils xdotool x11-utils x11-apps libxtst-dev libx11-dev
  dosfstools mtools ccache
  shared-mime-info desktop-file-utils xdg-utils
  fonts-liberation2 fonts-noto-cjk tzdata
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
