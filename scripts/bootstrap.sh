#!/usr/bin/env bash
# Installs the Debian packages the builds and the tests need (only what is
# missing), then configures and builds into build/ (BUILD_DIR). With
# --packages-only it stops after the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libspdlog-dev libfmt-dev
  libssh2-1-dev libssl-dev libxml2-dev zlib1g-dev libcpp-httplib-dev
  qtkeychain-qt6-dev gnome-keyring libsecret-tools dbus dbus-x11
  openssh-server clang libclang-rt-14-dev iproute2 procps
  libavahi-client-dev avahi-daemon avahi-utils libheif-dev
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  ffmpeg qt6-multimedia-dev gstreamer1.0-plugins-good
  libturbojpeg0-dev libexiv2-dev libqrencode-dev libzbar-dev
  xvfb xauth fonts-dejavu-core
  qt6-webengine-dev qt6-webchannel-dev
  libasan8 libubsan1
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "${1:-}" = "--packages-only" ] && exit 0

BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
fi
cmake --build "$BUILD_DIR" -- -k 0
