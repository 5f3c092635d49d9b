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
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-svg-dev libgl-dev libegl-dev
  xvfb xauth libgl1-mesa-dri mesa-utils xdotool x11-utils x11-apps libxtst-dev libx11-dev libxcb-shm0-dev
  zlib1g-dev dosfstools mtools ccache libjemalloc-dev
  shared-mime-info desktop-file-utils xdg-utils
  fonts-liberation2 fonts-noto-cjk tzdata
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Another apt or dpkg run (a fresh machine's daily jobs) may hold the package
# manager's locks: every apt-get call waits for them, up to LOCK_WAIT seconds,
# and says so. apt waits for the dpkg lock itself; "apt-get update" does not
# wait for the package lists' lock, so it is tried again while that is held.
LOCK_WAIT=600
lock_busy() {
  command -v lslocks >/dev/null 2>&1 || return 1
  lslocks -n -o PATH 2>/dev/null |
    grep -x -e /var/lib/dpkg/lock-frontend -e /var/lib/dpkg/lock -e /var/lib/apt/lists/lock >/dev/null
}
apt_get() {
  local deadline=$((SECONDS + LOCK_WAIT)) said="" rc err
  err=$(mktemp)
  while :; do
    if [ -z "$said" ] && lock_busy; then
      echo "setup.sh: waiting for the package manager (another apt or dpkg run holds its lock; up to ${LOCK_WAIT} s)..." >&2
      said=1
    fi
    rc=0
    $SUDO env LC_ALL=C apt-get -o DPkg::Lock::Timeout="$((deadline - SECONDS))" "$@" 2>"$err" || rc=$?
    if [ "$rc" -ne 0 ] && grep -q "Could not get lock" "$err" && [ "$SECONDS" -lt "$deadline" ]; then
      [ -n "$said" ] || echo "setup.sh: waiting for the package manager (another apt or dpkg run holds its lock)..." >&2
      said=1
      sleep 5
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$rc"
  done
}
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
