#!/usr/bin/env bash
# Runs a Windows program of the build under wine, in the tests' session
# (scripts/windows/wine-session.sh), with standard input closed so wine never
# waits on a terminal. Used as CMake's cross-compiling emulator.
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
BUILD="$(cd "${1:?build dir}" && pwd)"; shift
HERE="$(cd "$(dirname "$0")" && pwd)"
[ -f "$BUILD/wine-session.env" ] || bash "$HERE/wine-session.sh" start "$BUILD"
# shellcheck disable=SC1091
. "$BUILD/wine-session.env"
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@" </dev/null
