#!/usr/bin/env bash
# A port adds files only: the names of a system appear in the program's code
# only inside a folder of that system (linux/, windows/), which CMake picks
# as a whole. Prints each line that breaks this and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
found=$(grep -rnE --include='*.c' --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.in' \
  '\b(_WIN32|_WIN64|__linux__|__MINGW32__|GDK_WINDOWING[A-Z0-9_]*)\b' src tools |
  grep -vE '^[^:]*/(linux|windows)/' || true)
if [ -n "$found" ]; then
  printf '%s\n' "$found" >&2
  echo "check-os-code: system-specific code outside a linux/ or windows/ folder (see above)" >&2
  exit 1
fi
