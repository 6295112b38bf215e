#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/ and runs
# each for a bounded time over its seed corpus (tests/fuzz/corpus/<target>).
# New inputs go to build-fuzz/corpus/, crashes to build-fuzz/artifacts/.
#
#   scripts/ci-fuzz.sh                 # every target, FUZZ_SECONDS each (default 20)
#   FUZZ_SECONDS=60 scripts/ci-fuzz.sh state_fuzz routes_fuzz
#
# Needs clang 16 or newer with its runtime (Debian: clang-16 libclang-rt-16-dev):
# clang 14 cannot compile the std::expected of GCC 12's library.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-2}

cxx=""
for v in 19 18 17 16; do
  if command -v "clang++-$v" >/dev/null && [ -d "/usr/lib/llvm-$v/lib/clang" ] &&
     ls /usr/lib/llvm-$v/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    cxx="clang++-$v"; cc="clang-$v"; break
  fi
done
if [ -z "$cxx" ]; then
  echo "ci-fuzz: no clang >= 16 with libFuzzer found (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi

# GCC 12's <expected> asks for the C++20 concepts level that these clangs
# implement but do not yet announce.
# -Wthread-safety checks the lock annotations of every library the targets link.
flags="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all -D__cpp_concepts=202002L -Wno-macro-redefined -Wthread-safety -Werror=thread-safety"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
  -DOVRIN_SANITIZE=address,undefined -DOVRIN_FUZZ=ON -DOVRIN_BUILD_TOOLS=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

mkdir -p "$build/artifacts"
status=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
sym="/usr/lib/llvm-${cxx##*-}/bin/llvm-symbolizer"
[ -x "$sym" ] && export ASAN_SYMBOLIZER_PATH="$sym"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  seeds="tests/fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  dict=""
  [ -f "tests/fuzz/$t.dict" ] && dict="-dict=tests/fuzz/$t.dict"
  echo "== $t (${seconds}s)"
  if "$build/tests/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" $dict "$build/corpus/$t" $seeds \
       >"$build/$t.log" 2>&1; then
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$t.log" | sed "s/^/   /"
  else
    status=1
    echo "!! $t failed; the input is in $build/artifacts/, the log follows" >&2
    tail -n 60 "$build/$t.log" >&2
  fi
done
exit $status
