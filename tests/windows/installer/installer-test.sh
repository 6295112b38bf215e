#!/usr/bin/env bash
# The installer, silently under wine in a private prefix: the program and the
# loader land in the user's programs folder with a Start-menu shortcut and,
# when asked, the start at sign-in; uninstalling takes all of that away and
# leaves the kiosk's data (kiosk.json, app.log) where it was.
#   installer-test.sh <setup.exe> [<prefix folder>]
set -uo pipefail
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
export WINEPREFIX="${2:-$(dirname "$setup")/wineprefix-installer}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
WINE="$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || echo wine)"

failures=0
check() {  # check <what> <command...>
  local what="$1"
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
not() { ! "$@"; }

[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1 &
trap 'wineserver -k >/dev/null 2>&1; wait' EXIT

w() { "$WINE" "$@" </dev/null 2>/dev/null; }
# The user's folders as this prefix has them.
unix() { winepath -u "$(w cmd /c echo "$1" | tr -d '\r')" 2>/dev/null; }
local_app="$(unix '%LOCALAPPDATA%')"
programs="$local_app/Programs/Ovrin"
data="$local_app/Ovrin"
shortcut="$(unix '%APPDATA%')/Microsoft/Windows/Start Menu/Programs/Ovrin.lnk"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
autostart() { w reg query "$run_key" /v Ovrin | grep -q 'Programs\\Ovrin\\ovrin.exe'; }
uninstallEntry() {
  w reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ovrin' /v UninstallString | grep -q uninstall.exe
}
install() { w "$setup" /S "$@"; }
# Up to 60 s for a condition.
waitFor() {
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
[ -n "$local_app" ] || { echo "FAIL the prefix's LOCALAPPDATA"; exit 1; }

rm -rf "$programs" "$data" "$shortcut"
w reg delete "$run_key" /v Ovrin /f >/dev/null

# The kiosk has run before: its data folder holds state and a log.
mkdir -p "$data"
echo '{"deviceToken":"t"}' >"$data/kiosk.json"
echo '2025/03/07 09:05:02 log' >"$data/app.log"

install /AUTOSTART=1
check "ovrin.exe installed" test -s "$programs/ovrin.exe"
check "WebView2Loader.dll installed" test -s "$programs/WebView2Loader.dll"
check "uninstaller written" test -s "$programs/uninstall.exe"
check "Start-menu shortcut" test -s "$shortcut"
check "shortcut points at the program" grep -qa 'ovrin.exe' "$shortcut"
check "start at sign-in with /AUTOSTART=1" autostart
check "uninstall entry for the user" uninstallEntry

install /AUTOSTART=0
check "installing again with /AUTOSTART=0 takes the start away" not autostart
check "the program is still there" test -s "$programs/ovrin.exe"

install /AUTOSTART=1
# The uninstaller runs from a copy of itself and the first one ends at once;
# its last step takes the uninstall entry away.
w "$programs/uninstall.exe" /S
check "uninstaller finished" waitFor not uninstallEntry
check "program folder removed" not test -e "$programs"
check "shortcut removed" not test -e "$shortcut"
check "start at sign-in removed" not autostart
check "kiosk.json kept" grep -q deviceToken "$data/kiosk.json"
check "app.log kept" grep -q '09:05:02 log' "$data/app.log"

echo "$failures failed"
[ "$failures" -eq 0 ]
