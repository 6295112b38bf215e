#!/usr/bin/env bash
# The wine session the Windows tests share: a private prefix under the build
# folder (made once per build), a virtual display, one wineserver and wine's
# desktop, all started detached with their output on /dev/null. A wineserver
# or a desktop process that wine starts by itself inherits the caller's
# output pipes, and CTest then waits for them as long as they live.
#
#   wine-session.sh start BUILD_DIR   (idempotent)
#   wine-session.sh stop BUILD_DIR
set -euo pipefail
cmd="${1:?start|stop}"
BUILD="$(cd "${2:?build dir}" && pwd)"
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
ENVFILE="$BUILD/wine-session.env"
# Built with the tests (tests/windows/support/desktop_holder.cpp).
HOLDER="$BUILD/tests/windows/desktop_holder.exe"

# Starts the desktop from tests/windows/support/desktop_holder.cpp and waits
# until it is up; without the program (a build without its tests) the first
# program to make a window starts the desktop.
hold_desktop() {
  [ -f "$HOLDER" ] || return 0
  rm -f "$BUILD/desktop.ready"
  (cd "$BUILD" && exec setsid wine "$HOLDER" desktop.ready </dev/null >/dev/null 2>&1) &
  printf 'OVRIN_DESKTOP_PID=%s\n' "$!" >>"$ENVFILE"
  for _ in $(seq 600); do [ -s "$BUILD/desktop.ready" ] && return 0; sleep 0.1; done
  echo "wine's desktop did not start within 60 s" >&2
  return 1
}

case "$cmd" in
start)
  # One start at a time. flock itself holds the lock and closes it for this
  # script (-o): the programs started below outlive the script and would
  # otherwise keep the lock, so a later start would wait for ever.
  if [ -z "${OVRIN_WINE_SESSION_LOCKED:-}" ]; then
    OVRIN_WINE_SESSION_LOCKED=1 exec flock -o "$BUILD/wine-session.lock" bash "$0" start "$BUILD"
  fi
  if [ -f "$ENVFILE" ]; then
    # shellcheck disable=SC1090
    . "$ENVFILE"
    if kill -0 "$OVRIN_XVFB_PID" 2>/dev/null; then
      # Starting a second wineserver for the same prefix does nothing.
      setsid wineserver -p </dev/null >/dev/null 2>&1 || true
      kill -0 "${OVRIN_DESKTOP_PID:-0}" 2>/dev/null || hold_desktop
      exit 0
    fi
  fi
  # A display of its own, numbered by Xvfb itself.
  rm -f "$BUILD/xvfb.fd"
  setsid Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp 7>"$BUILD/xvfb.fd" </dev/null >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$BUILD/xvfb.fd" ] && break; sleep 0.05; done
  display=":$(head -1 "$BUILD/xvfb.fd")"
  printf 'OVRIN_XVFB_PID=%s\nexport DISPLAY=%s\n' "$xvfb" "$display" >"$ENVFILE"
  export DISPLAY="$display"
  setsid wineserver -p </dev/null >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1 || true
    setsid wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  # The first program of a session starts wine's own background programs
  # (services, devices), which keep that program's output
  # handles: let it be this one, with its output on /dev/null.
  setsid wineboot </dev/null >/dev/null 2>&1 || true
  hold_desktop
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -f "$ENVFILE" ]; then
    # shellcheck disable=SC1090
    . "$ENVFILE"
    kill "$OVRIN_XVFB_PID" 2>/dev/null || true
    rm -f "$ENVFILE" "$BUILD/desktop.ready"
  fi
  ;;
esac
