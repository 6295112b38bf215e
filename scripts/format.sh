#!/usr/bin/env bash
# Formats the C++ files of the tree with .clang-format.
#
#   scripts/format.sh            # rewrite every file that is not formatted
#   scripts/format.sh --check    # change nothing; list those files, status 1
#   scripts/format.sh [--check] FILE...   # only these files
#
# One clang-format version, 16, for everyone: another version lays out some
# lines differently, and the check would then fail on formatted files.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi

fmt="${OVRIN_CLANG_FORMAT:-clang-format-16}"
if ! command -v "$fmt" >/dev/null; then
  echo "format: $fmt not found (scripts/install-deps.sh test installs it)" >&2
  exit 1
fi

if (($#)); then
  files=("$@")
else
  # The C++ the repository holds, tracked or new; the fuzzers' recorded
  # inputs are data, not code.
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
    'tools/*.cpp' 'tools/*.hpp' | grep -v '^tests/fuzz/corpus/' | sort -u)
fi

if ((check == 0)); then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 16 -P "${OVRIN_JOBS:-2}" "$fmt" -i --style=file
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  if ! "$fmt" --style=file "$f" | cmp -s - "$f"; then bad+=("$f"); fi
done
if ((${#bad[@]})); then
  printf 'not formatted: %s\n' "${bad[@]}"
  echo "format: ${#bad[@]} of ${#files[@]} files differ from .clang-format; scripts/format.sh fixes them" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted"
