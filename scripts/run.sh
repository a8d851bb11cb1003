#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: on the embedded
# store, or on the backend service it joined (--service ADDRESS:PORT, kept in
# ~/.config/tolva/service.conf). Without a display it runs itself under
# Xvfb when xvfb-run is there, else says how.
set -euo pipefail
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --packages-only
# The display before the build: no build is spent on a run that cannot show.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then
    echo "run: no display found (DISPLAY and WAYLAND_DISPLAY are not set); running on a virtual display (Xvfb, 1366x1024)" >&2
    exec xvfb-run -a -s '-screen 0 1366x1024x24' "$SELF" "$@"
  fi
  echo "run: no display found (DISPLAY and WAYLAND_DISPLAY are not set), and xvfb-run is not installed." >&2
  echo "run: install it (apt-get install xvfb) or start the program on a display." >&2
  exit 2
fi
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
# Only what runs here: the program and the backend service's program (which
# loads the seed). The tests and benchmarks are built by scripts/test.sh.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
fi
cmake --build "$BUILD_DIR" --target tolva tolva-backend
PROGRAM="$BUILD_DIR/tolva_macos_standalone/tolva"
if [ ! -x "$PROGRAM" ]; then
  echo "run: $PROGRAM was not built; see the build output above." >&2
  exit 1
fi
# A kiosk that joins a backend service signs in with that service's
# accounts: the embedded store is not seeded and its password not shown.
CONFIG="${XDG_CONFIG_HOME:-$HOME/.config}/tolva"
service="" given=""
prev=""
for arg in "$@"; do
  case "$arg" in --service=*) given="${arg#--service=}" ;; esac
  if [ "$prev" = "--service" ]; then given="$arg"; fi
  prev="$arg"
done
if [ -n "$given" ]; then
  [ "$given" = "local" ] || service="$given"
elif [ -f "$CONFIG/service.conf" ]; then
  service="$(sed -n 's/^[[:space:]]*SERVICE_ADDRESS[[:space:]]*=[[:space:]]*//p' "$CONFIG/service.conf" | head -n 1)"
  service="${service:-(see $CONFIG/service.conf)}"
elif grep -qs "SERVICE_ADDRESS" "$CONFIG"/environments/*.plist; then
  service="(named in $CONFIG/environments)"
fi
if [ -n "$service" ]; then
  echo "run: this kiosk uses the backend service $service: sign in with an account of that service"
else
  # First start with an empty store: load the seed (one operator account, its
  # event, gallery and template with its images) and show how to sign in.
  SEED_TOOL="$BUILD_DIR/platform/tolva-backend"
  ACCOUNTS="${XDG_DATA_HOME:-$HOME/.local/share}/tolva/cloud/tolva-events-prod.accounts"
  if [ ! -e "$ACCOUNTS" ] && [ -x "$SEED_TOOL" ]; then
    echo "run: loading the seed into the embedded backend"
    "$SEED_TOOL" --project tolva-events-prod --load-seed scripts/seed/seed.json
  fi
fi
echo "run: starting $PROGRAM"
exec "$PROGRAM" "$@"
