#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $OVRIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${OVRIN_BUILD_DIR:-build}"
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD"
