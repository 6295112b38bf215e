#!/usr/bin/env bash
# Runs one Windows program under wine for a test: a private prefix beside the
# program (or $OVRIN_WINEPREFIX), a virtual display when none is set, a
# detached wineserver whose output goes nowhere, the program's standard input
# closed, and the wineserver ended afterwards. Without these a test run hangs
# on wine's leftovers.
set -uo pipefail
exe="$1"
shift

if [ -z "${DISPLAY:-}" ]; then
  OVRIN_WINE_OWN_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$exe" "$@"
fi
# On a display of our own, a window manager: without one wine waits two
# seconds for an answer each time a window is hidden.
wm=""
if [ -n "${OVRIN_WINE_OWN_DISPLAY:-}" ] && command -v openbox >/dev/null; then
  openbox </dev/null >/dev/null 2>&1 &
  wm=$!
fi

export WINEPREFIX="${OVRIN_WINEPREFIX:-$(cd "$(dirname "$exe")" && pwd)/wineprefix}"
export WINEDEBUG=-all
# No prompts to install wine's .NET and browser engine into a fresh prefix.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi
wineserver -p </dev/null >/dev/null 2>&1 &
# The 64-bit loader itself: the wrapper only adds a warning about 32-bit wine.
WINE="$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || echo wine)"
"$WINE" "$exe" "$@" </dev/null
rc=$?
wineserver -k >/dev/null 2>&1
[ -n "$wm" ] && kill "$wm" 2>/dev/null
wait
exit $rc
