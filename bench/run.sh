#!/bin/sh
# The kiosk service against nginx (page files, relay, state reply), the QR
# encoder against a libqrencode reference, start-up and memory. Writes
# bench/RESULTS.md. Takes about 10 minutes with the defaults.
#   bench/run.sh [--duration S] [--reps N] [--only files,relay,post,state,qr,startup,memory]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${OVRIN_BENCH_BUILD:-$src/build-bench}

bash "$src/scripts/install-deps.sh" bench
PATH=$PATH:/usr/sbin
export PATH

cmake -S "$src" -B "$build" -G Ninja -DOVRIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target ovrin qr_bench startup_timer service_only
exec python3 "$src/bench/bench.py" --build "$build" "$@"
