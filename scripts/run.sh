#!/usr/bin/env bash
# Builds everything and runs the kiosk against the stand-in back office on
# this machine, so the whole guest loop works without a real cloud.
#   scripts/run.sh            pair by code (the codes are printed below)
#   scripts/run.sh --box      run under the stand-in companion box (pairs by itself)
#   scripts/run.sh --windowed an ordinary window instead of full screen
# Any other arguments are passed to ovrin. Ctrl+C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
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

if [ "$box" = 1 ]; then
  export TESVO_API="$cloud/box"
  export TESVO_APP_SECRET="$(sed -n 's/.*TESVO_APP_SECRET=//p' "$state/devcloud.out")"
  # The box keeps its own data folder, so the demo never touches a real pairing.
  export TESVO_DATA_DIR="$state/box-data"
fi
echo "Starting the kiosk against $cloud ..."
"$BUILD/ovrin" -cloud "$cloud" "${args[@]}"
