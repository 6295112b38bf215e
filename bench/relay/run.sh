#!/bin/sh
# Builds and runs the relay latency measurement against an existing build.
#   bench/relay/run.sh [build-dir] [requests] [menu bytes]
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
out=${TMPDIR:-/tmp}/ovrin-relay-bench
g++ -std=c++23 -O2 -DBOOST_BEAST_USE_STD_STRING_VIEW -I"$src/src" "$src/bench/relay/relay_bench.cpp" \
    "$build"/libovrin_kiosk.a "$build"/libovrin_web.a "$build"/libovrin_http_client.a "$build"/libovrin_http.a \
    "$build"/libovrin_print.a "$build"/libovrin_core.a "$build"/libovrin_os.a \
    $(pkg-config --libs qrcodegencpp) -lcurl -lpng -lz -lfreetype -lfmt -lpthread -o "$out"
"$out" "${2:-2000}" "${3:-40000}"
