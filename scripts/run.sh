#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the embedded
# store. Without a display it says so and how to run it under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --packages-only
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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found (DISPLAY and WAYLAND_DISPLAY are not set)." >&2
  echo "run: start it on a virtual display instead:  xvfb-run -a -s '-screen 0 1366x1024x24' scripts/run.sh" >&2
  exit 2
fi
# First start with an empty store: load the seed (one operator account, its
# event, gallery and template with its images) and show how to sign in.
SEED_TOOL="$BUILD_DIR/platform/tolva-backend"
ACCOUNTS="${XDG_DATA_HOME:-$HOME/.local/share}/tolva/cloud/tolva-events-prod.accounts"
if [ ! -e "$ACCOUNTS" ] && [ -x "$SEED_TOOL" ]; then
  echo "run: loading the seed into the embedded backend"
  "$SEED_TOOL" --project tolva-events-prod --load-seed scripts/seed/seed.json
fi
echo "run: starting $PROGRAM"
exec "$PROGRAM" "$@"
