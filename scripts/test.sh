#!/usr/bin/env bash
# Installs what is missing, checks the C++ layout and that system code stays
# in its per-system folders, builds once, and runs every test through CTest. With CI=true (or OVRIN_FULL=1) clang-tidy, the
# AddressSanitizer and ThreadSanitizer builds and the fuzzers run too.
# A layout that differs from .clang-format fails the run at the end, after
# the suites, so one stray space never hides a test's result.
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
if [ "${CI:-}" = "true" ] || [ "${OVRIN_FULL:-}" = "1" ]; then full=1; fi
purposes=(test)
((full)) && purposes+=(ci)
bash scripts/install-deps.sh "${purposes[@]}"
# Lint and formatting of the page and the JavaScript tests first: a fault
# there fails in seconds, before the build.
npm run --silent lint
bash scripts/check-os-code.sh
format_ok=1
bash scripts/format.sh --check || format_ok=0
bash scripts/build.sh
BUILD="${OVRIN_BUILD_DIR:-build}"
ctest --test-dir "$BUILD" --output-on-failure -j2 "${@}"

# The Windows edition, cross-built and run under wine; its process tests
# drive ovrin.exe with the Linux build's test programs.
if [ "${OVRIN_WINDOWS:-1}" != "0" ]; then
  OVRIN_BUILD_DIR="$BUILD" bash scripts/build-windows.sh
  WBUILD="${OVRIN_WINDOWS_BUILD_DIR:-build-windows}"
  ctest --test-dir "$WBUILD" --output-on-failure -j2 "${@}"
fi

if ((full)); then
  # Without the static analyser: about three and a half minutes of CPU over
  # src/; the analyser doubles that (scripts/tidy.sh without --quick).
  bash scripts/tidy.sh --quick
  bash scripts/ci-sanitizers.sh asan tsan
  FUZZ_SECONDS="${FUZZ_SECONDS:-15}" bash scripts/ci-fuzz.sh
fi

if ((!format_ok)); then
  echo "test: the suites passed, but the files listed above are not formatted (scripts/format.sh)" >&2
  exit 1
fi
