#!/usr/bin/env bash
# Installs the Debian packages (and, for the tests, the npm packages) that
# the named purposes need; only what is missing is installed, so it is safe
# to run again.
#
#   scripts/install-deps.sh                 # every purpose
#   scripts/install-deps.sh build test      # only these
#
# Purposes:
#   build    compile ovrin, its development tools and the test programs
#   test     run every suite (browser, window, process, package tests),
#            check the layout and run clang-tidy, and the npm packages of
#            the browser tests
#   ci       what scripts/test.sh adds under CI=true: the clang that builds
#            the fuzzers
#   demo     scripts/run.sh: the kiosk against the stand-in back office
#   bench    bench/run.sh
#   windows  scripts/build-windows.sh and its tests under wine
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A want
all=(build test ci demo bench windows)
purposes=("$@")
((${#purposes[@]})) || purposes=("${all[@]}")
for p in "${purposes[@]}"; do
  case " ${all[*]} " in
    *" $p "*) want[$p]=1 ;;
    *) echo "install-deps: unknown purpose '$p' (one of: ${all[*]})" >&2; exit 2 ;;
  esac
done
# Every other purpose builds first.
want[build]=1

PKGS=()
# The compiler, the build tools and the libraries ovrin links; the test
# programs are part of the default build, so GoogleTest is here too.
# ImageMagick draws the icon sizes the install rules package. FreeType
# (built with brotli) draws the order ticket from the page's WOFF2 font.
PKGS+=(
  build-essential g++ cmake ninja-build pkg-config git ccache
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libqrcodegencpp-dev
  libpng-dev libfmt-dev libgtest-dev libgmock-dev libfreetype-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbus-1-dev libxss-dev
  imagemagick
)
if [ -n "${want[test]:-}" ]; then
  # The bus daemon for the keep-awake test, a QR decoder for the QR route,
  # a virtual display with a window manager and X tools for the window
  # tests, Chromium for the browser tests, the package test's tools, the
  # formatter (one pinned version: another formats differently) and
  # clang-tidy for scripts/tidy.sh; OCR with English, Russian and Uzbek
  # to read the stand-in printer's tickets back.
  PKGS+=(
    dbus-daemon zbar-tools
    tesseract-ocr tesseract-ocr-eng tesseract-ocr-rus tesseract-ocr-uzb
    xvfb xdotool x11-utils openbox
    chromium fonts-noto-color-emoji
    dpkg-dev desktop-file-utils man-db binutils fakeroot xdg-utils
    clang-format-16 clang-tidy-16 webkit2gtk-driver
  )
  # The machine may already carry its own Node.js; Debian's would clash with it.
  command -v npm >/dev/null || PKGS+=(nodejs npm)
fi
if [ -n "${want[ci]:-}" ]; then
  # clang 16 with libFuzzer: 14 cannot compile GCC 12's std::expected.
  PKGS+=(clang-16 libclang-rt-16-dev)
fi
if [ -n "${want[demo]:-}" ]; then
  # Without a display the kiosk opens the page in the default browser.
  PKGS+=(xdg-utils)
fi
if [ -n "${want[bench]:-}" ]; then
  # linux-perf: the scheduler's record of the A/B of two builds.
  PKGS+=(nginx wrk curl libqrencode-dev libbenchmark-dev python3 hyperfine
    chromium webkit2gtk-driver xvfb libx11-dev libxtst-dev libxdamage-dev linux-perf)
fi
if [ -n "${want[windows]:-}" ]; then
  # The cross compilers and zlib for them, GoogleTest's sources, wine and a
  # virtual display to run the result, NSIS for the installer, and the tools
  # that fetch Debian's sources of the other libraries.
  PKGS+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
    wine wine64 nsis python3 dpkg-dev xvfb
  )
fi

missing=()
for p in $(printf '%s\n' "${PKGS[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' driver, axe-core and the typeface; no browser download
# (the tests use Debian's Chromium). npm's own words go to the terminal, so
# a refused lock file or an unreachable registry says so.
if [ -n "${want[test]:-}" ] &&
   { [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ] ||
     [ ! -d node_modules/@fontsource-variable/onest ]; }; then
  if ! PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund; then
    echo "install-deps: npm ci failed (its output is above); the browser tests need node_modules" >&2
    exit 1
  fi
fi
