#!/usr/bin/env bash
# Configures and builds into build/ (or $OVRIN_BUILD_DIR).
#
#   scripts/build.sh                          # configure once, then build
#   scripts/build.sh -DOVRIN_WERROR=ON ...    # configure with these, then build
#
# Arguments go to CMake's configure step, which runs whenever there are
# arguments (not only the first time), so they always take effect. CMake
# keeps a -D setting in the build folder's cache until it is set again.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${OVRIN_BUILD_DIR:-build}"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
elif (($#)); then
  # An existing folder keeps its generator and build type unless told.
  cmake -S . -B "$BUILD" "$@"
fi
cmake --build "$BUILD" -j"${OVRIN_JOBS:-2}"
