#!/usr/bin/env bash
# Builds the Windows edition, ovrin.exe, in build-windows/ (or
# $OVRIN_WINDOWS_BUILD_DIR) with Debian's mingw-w64 cross compiler, and the
# installer when the checkout has its rules. Installs what is missing; the
# cross-built libraries are kept in ${XDG_CACHE_HOME:-~/.cache}/ovrin-windows
# and rebuilt only when their versions change.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
CACHE="${OVRIN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrin-windows}"
mkdir -p "$CACHE"
PREFIX="$(bash scripts/windows/cross-deps.sh "$CACHE")"
BUILD="${OVRIN_WINDOWS_BUILD_DIR:-build-windows}"
# Configured when new, when the libraries' folder moved, and whenever there
# are arguments for CMake, so they always take effect.
same_prefix() {
  grep -qxF -e "CMAKE_PREFIX_PATH:UNINITIALIZED=$PREFIX" -e "CMAKE_PREFIX_PATH:PATH=$PREFIX" \
    "$BUILD/CMakeCache.txt" 2>/dev/null
}
# A new libraries' folder (their versions or their build changed) starts
# the configuration afresh, so no library is still found in the old one.
fresh=()
if [ -f "$BUILD/CMakeCache.txt" ] && ! same_prefix; then fresh=(--fresh); fi
if (($#)) || [ ! -f "$BUILD/build.ninja" ] || ! same_prefix; then
  cmake "${fresh[@]}" -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DOVRIN_BUILD_TOOLS=OFF -DOVRIN_HOST_BUILD_DIR="$PWD/${OVRIN_BUILD_DIR:-build}" "$@"
fi
cmake --build "$BUILD" -j"${OVRIN_JOBS:-2}"
# The installer, when packaging/windows provides its target.
if cmake --build "$BUILD" --target help | grep -q '^installer:'; then
  cmake --build "$BUILD" --target installer
fi
echo "built $BUILD/ovrin.exe"
