#!/usr/bin/env bash
# Builds the unit, http, fault and security tests under ASan+UBSan
# (build-asan/) and under ThreadSanitizer (build-tsan/) and runs them.
#
#   scripts/ci-sanitizers.sh            # both
#   scripts/ci-sanitizers.sh asan       # one of: asan tsan
#   SAN_REPEAT=5 scripts/ci-sanitizers.sh   # each suite until it fails, at most 5 runs
#
# Only the test executables (and the ovrin binary they depend on) are built;
# the browser and window suites are not run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${SAN_JOBS:-2}
labels='^(unit|http|fault|security)$'
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

test_targets() {
  local t=()
  for f in tests/unit/*_test.cpp tests/http/*_test.cpp tests/fault/*_test.cpp tests/security/*_test.cpp; do
    [ -f "$f" ] && t+=("$(basename "$f" .cpp)")
  done
  echo "${t[@]}"
}

status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) san=address,undefined; dir=build-asan ;;
    tsan) san=thread; dir=build-tsan ;;
    *) echo "unknown kind $kind (asan or tsan)" >&2; exit 2 ;;
  esac
  echo "== $kind: building in $dir"
  # -O1 keeps the instrumented tests quick without a long optimising build.
  cmake -S . -B "$dir" -G Ninja -DOVRIN_SANITIZE="$san" -DOVRIN_BUILD_TOOLS=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
  # shellcheck disable=SC2046
  cmake --build "$dir" -j"$jobs" --target $(test_targets)
  echo "== $kind: running"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/fault/tsan.supp" \
       ctest --test-dir "$dir" -L "$labels" -j"$jobs" --output-on-failure --timeout 600 \
         ${SAN_REPEAT:+--repeat until-fail:"$SAN_REPEAT"}; then
    status=1
  fi
done
exit $status
