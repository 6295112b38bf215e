#!/usr/bin/env bash
# Installs what is missing, builds once, and runs every test through CTest.
# With CI=true (or OVRIN_FULL=1) the AddressSanitizer and ThreadSanitizer
# builds and the fuzzers run too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Lint and formatting of the page and the JavaScript tests first: a format
# fault fails in seconds, before the build.
npm run --silent lint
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

if [ "${CI:-}" = "true" ] || [ "${OVRIN_FULL:-}" = "1" ]; then
  bash scripts/ci-sanitizers.sh asan tsan
  FUZZ_SECONDS="${FUZZ_SECONDS:-15}" bash scripts/ci-fuzz.sh
fi
