#!/usr/bin/env bash
# The installer, silently under wine in a private prefix: the program and the
# loader land in the user's programs folder with a Start-menu shortcut and,
# when asked, the start at sign-in (a scheduled task that restarts a failed
# run), except under the companion box; install.log says whether the
# WebView2 runtime is there; a running kiosk is closed before its files are
# replaced or removed; uninstalling takes all of that away and leaves the
# kiosk's data (kiosk.json, app.log) where it was.
#   installer-test.sh <setup.exe> <fake_kiosk.exe> [<prefix folder>]
set -uo pipefail
# The running kiosk has a window: a display of our own when there is none.
if [ -z "${DISPLAY:-}" ] && [ -z "${OVRIN_INSTALLER_XVFB:-}" ]; then
  OVRIN_INSTALLER_XVFB=1 exec xvfb-run -a bash "$0" "$@"
fi
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fake_kiosk="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
built_exe="$(dirname "$setup")/ovrin.exe"
export WINEPREFIX="${3:-$(dirname "$setup")/wineprefix-installer}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
WINE="$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || echo wine)"

. "$(dirname "$0")/check.sh"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
  # Wine's Task Scheduler answers only in a session started after the
  # prefix's first boot.
  wineserver -k </dev/null >/dev/null 2>&1
fi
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
runValue() { w reg query "$run_key" /v Ovrin | grep -q 'Programs\\Ovrin\\ovrin.exe'; }
# The scheduled task as registered, and its definition as the installer
# handed it over (wine's Task Scheduler keeps only part of a definition).
task="$WINEPREFIX/drive_c/windows/system32/tasks/Ovrin"
taskText() { iconv -f UTF-16 -t UTF-8 "$programs/ovrin-task.xml" 2>/dev/null | tr -d '\r'; }
taskHas() { taskText | grep -qF "$1"; }
installLog() { iconv -f UTF-16 -t UTF-8 "$programs/install.log" 2>/dev/null | tr -d '\r'; }
logHas() { installLog | grep -qF "$1"; }
webview2_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
# A kiosk running from the installed program's place: the fake, holding the
# guard, with its window unless "nowindow".
marker="$WINEPREFIX/drive_c/kiosk-marker"
startKiosk() {
  rm -f "$marker"
  mkdir -p "$programs"
  cp "$fake_kiosk" "$programs/ovrin.exe"
  "$WINE" "$programs/ovrin.exe" 'C:\kiosk-marker' "$@" </dev/null >/dev/null 2>&1 &
  kiosk_pid=$!
  waitFor grep -qs up "$marker"
}
kioskGone() { ! kill -0 "$kiosk_pid" 2>/dev/null; }
sameAsBuilt() { cmp -s "$built_exe" "$programs/ovrin.exe"; }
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

rm -rf "$programs" "$data" "$shortcut" "$task"
w reg delete "$run_key" /v Ovrin /f >/dev/null
w reg delete "$webview2_key" /f >/dev/null
unset TESVO_API TESVO_APP_SECRET TESVO_DATA_DIR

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
check "uninstall entry for the user" uninstallEntry
# Start at sign-in: the task, not the Run value.
check "scheduled task registered" waitFor test -s "$task"
check "task: at the user's sign-in" taskHas '<LogonTrigger>'
check "task: runs the installed program" taskHas 'Programs\Ovrin\ovrin.exe</Command>'
check "task: restarted every minute after a failure" taskHas '<RestartOnFailure><Interval>PT1M</Interval><Count>255</Count>'
check "task: no time limit" taskHas '<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>'
check "task: one kiosk at a time" taskHas '<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>'
check "task: normal priority, not a background one" taskHas '<Priority>4</Priority>'
check "task: also on battery" taskHas '<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>'
check "task: as the signed-in user, not elevated" taskHas '<RunLevel>LeastPrivilege</RunLevel>'
check "no Run value beside the task" not runValue
# Wine has no WebView2 runtime.
check "install.log: runtime missing, what to do" logHas 'The WebView2 runtime is not installed. '
check "install.log: the browser until then" logHas 'opens in the default browser'
check "install.log: where to get it" logHas 'https://developer.microsoft.com/microsoft-edge/webview2/'

install /AUTOSTART=0
check "installing again with /AUTOSTART=0 takes the task away" not test -e "$task"
check "... and its definition" not test -e "$programs/ovrin-task.xml"
check "... and leaves no Run value" not runValue
check "the program is still there" test -s "$programs/ovrin.exe"

# The runtime registered for the user: found by the kiosk's rule; a "pv"
# of 0.0.0.0 counts as none.
w reg add "$webview2_key" /v pv /t REG_SZ /d 0.0.0.0 /f >/dev/null
install /AUTOSTART=0
check "install.log: pv 0.0.0.0 is no runtime" logHas 'The WebView2 runtime is not installed'
w reg add "$webview2_key" /v pv /t REG_SZ /d 131.0.2903.40 /f >/dev/null
install /AUTOSTART=0
check "install.log: runtime found, its version" logHas 'WebView2 runtime: 131.0.2903.40'
check "install.log: nothing said of a missing one" not logHas 'not installed'
w reg delete "$webview2_key" /f >/dev/null

# Under the companion box the box starts the kiosk: no task, no Run value.
TESVO_API=http://127.0.0.1:5000 TESVO_APP_SECRET=s install /AUTOSTART=1
check "under the box: no task" not test -e "$task"
check "under the box: no Run value" not runValue
check "under the box: install.log says why" logHas 'managed by Tesvo'
# A blank secret is no box. On a busy machine wine's Task Scheduler has
# once been seen without the task here: it may write the task late, or
# refuse it, and the installer then writes the Run value, which starts the
# kiosk at sign-in all the same.
TESVO_API=http://127.0.0.1:5000 TESVO_APP_SECRET='  ' install /AUTOSTART=1
startsAtSignIn() { test -s "$task" || runValue; }
check "a blank secret is no box: the start at sign-in is made" waitFor startsAtSignIn
check "a blank secret is no box: install.log says nothing of the box" not logHas 'managed by Tesvo'

# Texts in the display language (wine's follows the locale variables);
# Uzbek in either script, and for a language it has no texts in.
inLanguage() {
  env LANG="$1" LC_ALL="$1" "$WINE" "$setup" /S /AUTOSTART=1 </dev/null 2>/dev/null
}
inLanguage ru_RU.UTF-8
check "install.log in Russian on a Russian system" logHas 'Среда выполнения WebView2 не установлена'
for locale in uz_UZ.UTF-8@latin uz_UZ.UTF-8@cyrillic de_DE.UTF-8; do
  inLanguage "$locale"
  check "install.log in Uzbek with $locale" logHas "WebView2 ish muhiti o'rnatilmagan"
done
install /AUTOSTART=1

# Upgrading while the kiosk runs: it is asked to close through its window
# and the program is replaced once it has gone.
startKiosk
check "the running kiosk is up" grep -q up "$marker"
install /AUTOSTART=1
check "upgrade: the kiosk was closed through its window" grep -q closed "$marker"
check "upgrade: the kiosk has ended" waitFor kioskGone
check "upgrade: the program replaced" sameAsBuilt
# A kiosk in the browser mode has no window: it is ended.
startKiosk nowindow
install /AUTOSTART=1
check "upgrade, browser mode: the kiosk has ended" waitFor kioskGone
check "upgrade, browser mode: the program replaced" sameAsBuilt
wait

# The uninstaller runs from a copy of itself and the first one ends at once;
# its last step takes the uninstall entry away. It closes a running kiosk
# first.
startKiosk
w "$programs/uninstall.exe" /S
check "uninstaller finished" waitFor not uninstallEntry
check "uninstall: the kiosk was closed through its window" grep -q closed "$marker"
check "uninstall: the kiosk has ended" waitFor kioskGone
check "program folder removed" not test -e "$programs"
check "shortcut removed" not test -e "$shortcut"
check "task removed" not test -e "$task"
check "no Run value left" not runValue
check "kiosk.json kept" grep -q deviceToken "$data/kiosk.json"
check "app.log kept" grep -q '09:05:02 log' "$data/app.log"

echo "$failures failed"
[ "$failures" -eq 0 ]
