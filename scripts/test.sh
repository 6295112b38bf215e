#!/usr/bin/env bash
# Installs what is missing, builds once, and runs every test through CTest.
# With CI=true (or OVRIN_FULL=1) the AddressSanitizer and ThreadSanitizer
# builds and the fuzzers run too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD="${OVRIN_BUILD_DIR:-build}"
ctest --test-dir "$BUILD" --output-on-failure -j2 "${@}"

if [ "${CI:-}" = "true" ] || [ "${OVRIN_FULL:-}" = "1" ]; then
  bash scripts/ci-sanitizers.sh asan tsan
  FUZZ_SECONDS="${FUZZ_SECONDS:-15}" bash scripts/ci-fuzz.sh
fi
