#!/bin/sh
# The kiosk service against nginx (page files, relay, state reply), the QR
# encoder against a libqrencode reference, start-up and memory. Writes its
# section of bench/RESULTS.md. Takes about 10 minutes with the defaults.
# With webkit, window and longday it also compares the page in WebKitGTK with
# Chromium, the kiosk window with Chromium's kiosk mode, and runs the long day.
#   bench/run.sh [--duration S] [--reps N] [--loops N] [--window-loops N] [--out FILE]
#                [--only files,relay,post,state,qr,startup,memory,webkit,window,longday]
# The fault soak runs only when named, alone (about an hour for 500 loops;
# root, for its tmpfs):
#   bench/run.sh --soak [LOOPS [EVERY]]
# and so does touch to paint in the window against Chromium (about 20 min;
# with OVRIN_TOUCH_HOLD_MS=100 each touch is held as a finger holds it, timed
# from its release, in a section of its own; so do runs on a machine whose
# shared memory gets huge pages):
#   bench/run.sh --touch [LOOPS]
# and the floor under it: a bare page's change to its frame in both (a minute):
#   bench/run.sh --floor
# and two builds of the kiosk in the window, interleaved (root, for perf;
# about 90 s per run and build):
#   bench/run.sh --touch-ab <A build folder> <B build folder> [RUNS [LOOPS]]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${OVRIN_BENCH_BUILD:-$src/build-bench}

bash "$src/scripts/install-deps.sh" bench
PATH=$PATH:/usr/sbin
export PATH

cmake -S "$src" -B "$build" -G Ninja -DOVRIN_BUILD_BENCH=ON >/dev/null
if [ "${1:-}" = --soak ]; then
    cmake --build "$build" --target ovrin ovrin-devcloud ovrin-webview
elif [ "${1:-}" = --touch ] || [ "${1:-}" = --touch-ab ] || [ "${1:-}" = --floor ]; then
    cmake --build "$build" --target ovrin ovrin-devcloud ovrin-webview touch_tap
else
    cmake --build "$build" --target ovrin qr_bench startup_timer service_only ovrin-devcloud ovrin-webview
fi
if [ ! -d "$src/node_modules/playwright-core" ]; then
    (cd "$src" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
# Their reports go into their own sections of RESULTS.md.
if [ "${1:-}" = --soak ]; then
    shift
    cd "$src"
    OVRIN_BUILD_DIR=$build exec python3 bench/results.py soak node bench/window/soak.mjs "$@"
fi
if [ "${1:-}" = --touch ] || [ "${1:-}" = --floor ]; then
    cd "$src"
    section=touch
    tool=bench/window/touch.mjs
    if [ "$1" = --floor ]; then section=floor tool=bench/window/floor.mjs; fi
    shift
    if [ "$section" = touch ] && [ "${OVRIN_TOUCH_HOLD_MS:-0}" != 0 ]; then section=touch-hold; fi
    # Frames in huge shared pages (docs/operations.md, a kiosk without a GPU)
    # are a machine of another kind: their own section.
    if grep -qs '\[\(always\|within_size\|force\)\]' /sys/kernel/mm/transparent_hugepage/shmem_enabled; then
        section=$section-hugepages
    fi
    OVRIN_BUILD_DIR=$build exec python3 bench/results.py "$section" node "$tool" "$@"
fi
if [ "${1:-}" = --touch-ab ]; then
    shift
    cd "$src"
    exec python3 bench/results.py touchab node bench/window/touch-ab.mjs "$@"
fi
exec python3 "$src/bench/bench.py" --build "$build" "$@"
