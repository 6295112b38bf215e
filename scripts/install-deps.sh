#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the
# benchmarks need, then the page's npm packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential g++ cmake ninja-build pkg-config git ccache
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libqrcodegencpp-dev
  libpng-dev libfmt-dev libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbus-1-dev dbus-daemon
  zbar-tools xvfb xdotool x11-utils imagemagick openbox libxss-dev
  dpkg-dev desktop-file-utils man-db binutils fakeroot xdg-utils
  chromium fonts-noto-color-emoji webkit2gtk-driver
  nginx wrk libqrencode-dev libbenchmark-dev hyperfine curl
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
)

# The Windows edition: the cross compilers and zlib for them, GoogleTest's
# sources, wine and a virtual display to run the result, NSIS for the
# installer, and the tools that fetch Debian's sources of the other libraries.
PKGS+=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
  wine wine64 nsis python3 dpkg-dev
)

# The machine may already carry its own Node.js; Debian's would clash with it.
command -v npm >/dev/null || PKGS+=(nodejs npm)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Browser-test driver and the typeface; no browser download.
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/@fontsource-variable/onest ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund 2>/dev/null \
    || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund
fi
