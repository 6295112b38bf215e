#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the C++ files of src/ that
# the Linux build compiles, with that build's compile database, and ends
# with status 1 listing every finding as "file:line: check".
#
#   scripts/tidy.sh                      # every file of src/
#   scripts/tidy.sh src/kiosk/relay.cpp  # only these
#   scripts/tidy.sh --quick [FILE...]    # without the static analyser
#
# The static analyser (clang-analyzer-*) follows paths through each
# function and doubles the time; --quick leaves it out.
#
# The build folder is $OVRIN_BUILD_DIR (default build/); it is configured
# when it has no compile database yet. Needs clang-tidy 16 or newer: 14
# cannot read the std::expected of GCC 12's library.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${OVRIN_BUILD_DIR:-build}"
JOBS="${OVRIN_JOBS:-2}"
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi

tidy=""
for v in 19 18 17 16; do
  if command -v "clang-tidy-$v" >/dev/null; then tidy="clang-tidy-$v"; break; fi
done
if [ -z "$tidy" ]; then
  echo "tidy: no clang-tidy 16 or newer (scripts/install-deps.sh installs clang-tidy-16)" >&2
  exit 1
fi

if [ ! -f "$BUILD/compile_commands.json" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

if (($#)); then
  files=()
  for f in "$@"; do files+=("$(realpath "$f")"); done
else
  mapfile -t files < <(python3 - "$BUILD/compile_commands.json" "$PWD/src/" <<'PY'
import json, sys
seen = sorted({e["file"] for e in json.load(open(sys.argv[1])) if e["file"].startswith(sys.argv[2])})
print("\n".join(seen))
PY
  )
fi
if ((${#files[@]} == 0)); then
  echo "tidy: no source files of src/ in $BUILD/compile_commands.json" >&2
  exit 1
fi

# The database holds GCC's command lines. This clang spells the standard
# c++2b, and GCC 12's <expected> asks for a concepts level these clangs
# implement but do not yet announce (as in scripts/ci-fuzz.sh).
# (-U first, so the new value is no redefinition.)
# GCC knows no -Wthread-safety, so the lock annotations are checked here.
extra=(--extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
       --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wthread-safety)
((quick)) && extra+=("--checks=-clang-analyzer-*")

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
echo "tidy: ${#files[@]} files with $tidy, $JOBS at a time"
start=$SECONDS
# One log per file, so the output of parallel runs never interleaves.
i=0
for f in "${files[@]}"; do
  while (($(jobs -rp | wc -l) >= JOBS)); do wait -n || true; done
  i=$((i + 1))
  { "$tidy" -p "$BUILD" --quiet "${extra[@]}" "$f" >"$logs/$i.log" 2>&1 || echo "$f" >"$logs/$i.failed"; } &
done
wait

# Findings are the diagnostics that name a check; the clang-tidy summary
# lines ("N warnings generated") are noise.
findings="$(cat "$logs"/*.log | grep -E '^([^ ]+:[0-9]+:[0-9]+: )?(warning|error): .* \[[^]]+\]$' |
  sed -E "s|^$PWD/||; s|^([^:]+:[0-9]+):[0-9]+: [a-z]+: (.*) \[([^],]+)[^]]*\]$|\1: \3: \2|" | sort -u || true)"
echo "tidy: done in $((SECONDS - start)) s"
# A run that failed without naming a check (a crash, a bad database) fails too.
if [ -z "$findings" ] && compgen -G "$logs/*.failed" >/dev/null; then
  echo "tidy: clang-tidy failed on $(cat "$logs"/*.failed | tr '\n' ' ')without a finding; its output follows" >&2
  cat "$logs"/*.log >&2
  exit 1
fi
if [ -n "$findings" ]; then
  printf '%s\n' "$findings"
  echo "tidy: $(wc -l <<<"$findings") findings; the full output follows" >&2
  cat "$logs"/*.log >&2
  exit 1
fi
echo "tidy: no findings"
