#!/usr/bin/env bash
# Installs what is missing, builds once, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD="${OVRIN_BUILD_DIR:-build}"
ctest --test-dir "$BUILD" --output-on-failure -j2 "${@}"
