#!/usr/bin/env bash
# Builds everything and runs the kiosk against the stand-in back office on
# this machine, so the whole guest loop works without a real cloud.
#   scripts/run.sh            pair by code (the codes are printed below)
#   scripts/run.sh --box      run under the stand-in companion box (pairs by itself)
#   scripts/run.sh --windowed an ordinary window instead of full screen
# Any other arguments are passed to ovrin. Ctrl+C stops them all. Order
# tickets go to a stand-in receipt printer, which writes them as PNG files
# (the folder is printed at start and kept afterwards).
# The demo keeps its data (pairing, log) and its single-instance lock in a
# temporary folder of its own, removed when it ends: a real kiosk on this
# computer keeps its pairing and may even run meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo
bash scripts/build.sh >/dev/null
BUILD="${OVRIN_BUILD_DIR:-build}"

box=0
args=()
for a in "$@"; do
  case "$a" in
    --box) box=1 ;;
    *) args+=("$a") ;;
  esac
done

state="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$state"' EXIT INT TERM

"$BUILD/tools/devcloud/ovrin-devcloud" --listen 127.0.0.1:0 >"$state/devcloud.out" 2>"$state/devcloud.err" &
for _ in $(seq 100); do
  grep -q '^box:' "$state/devcloud.out" 2>/dev/null && break
  sleep 0.05
done
cloud="$(sed -n 's/^devcloud listening on //p' "$state/devcloud.out")"
[ -n "$cloud" ] || { cat "$state/devcloud.err" >&2; echo "the stand-in back office did not start" >&2; exit 1; }
cat "$state/devcloud.out"

# The stand-in receipt printer: each order ticket becomes a PNG in a folder
# that outlives the demo.
tickets="$(mktemp -d -t ovrin-tickets.XXXXXX)"
"$BUILD/tools/devcloud/ovrin-printer-standin" --dir "$tickets" >"$state/printer.out" 2>&1 &
for _ in $(seq 100); do
  grep -q '^printer listening on ' "$state/printer.out" 2>/dev/null && break
  sleep 0.05
done
printer="$(sed -n 's/^printer listening on //p' "$state/printer.out")"
[ -n "$printer" ] || { cat "$state/printer.out" >&2; echo "the stand-in printer did not start" >&2; exit 1; }
echo "order tickets: $printer, printed as PNG files into $tickets"

# A data folder and a runtime folder of the demo's own. LOCALAPPDATA and
# AppData would name the data folder before XDG_DATA_HOME does.
real_runtime="${XDG_RUNTIME_DIR:-}"
mkdir -p "$state/data" "$state/run"
chmod 700 "$state/run"
unset LOCALAPPDATA AppData
export XDG_DATA_HOME="$state/data"
export XDG_RUNTIME_DIR="$state/run"
# The desktop's own sockets in the real runtime folder stay reachable.
if [ -n "$real_runtime" ]; then
  case "${WAYLAND_DISPLAY:-}" in
    "" | /*) ;;
    *) export WAYLAND_DISPLAY="$real_runtime/$WAYLAND_DISPLAY" ;;
  esac
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$real_runtime/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$real_runtime/bus"
  fi
fi

if [ "$box" = 1 ]; then
  export TESVO_API="$cloud/box"
  export TESVO_APP_SECRET="$(sed -n 's/.*TESVO_APP_SECRET=//p' "$state/devcloud.out")"
  # The box keeps its own data folder, so the demo never touches a real pairing.
  export TESVO_DATA_DIR="$state/box-data"
fi
echo "Starting the kiosk against $cloud (its data folder: $XDG_DATA_HOME/Ovrin) ..."
"$BUILD/ovrin" -cloud "$cloud" -printer "$printer" "${args[@]}"
