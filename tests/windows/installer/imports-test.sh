#!/usr/bin/env bash
# What ovrin.exe asks of the machine it lands on: only DLLs of Windows itself
# (no compiler runtime beside it; WebView2Loader.dll is loaded at run time,
# not imported), ASLR and DEP on; and linked again without
# --allow-multiple-definition, nothing is defined twice but the one
# tolerated duplicate of unoptimised builds, std::type_info::operator==
# (GCC bug 110572).
#   imports-test.sh <build folder> <wine prefix>
set -uo pipefail
build="$1"
system32="$2/drive_c/windows/system32"
exe="$build/ovrin.exe"
objdump="${OVRIN_MINGW_TRIPLE:-x86_64-w64-mingw32}-objdump"

. "$(dirname "$0")/check.sh"

headers="$("$objdump" -p "$exe")" || { echo "FAIL objdump $exe"; exit 1; }
mapfile -t dlls < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
check "imports found" test "${#dlls[@]}" -gt 0
for dll in "${dlls[@]}"; do
  lower="${dll,,}"
  case "$lower" in
    libstdc++* | libgcc* | libwinpthread* | webview2loader.dll | libcurl* | libpng* | zlib* | libz*)
      check "$dll is not imported" false
      ;;
    *)
      # A DLL of Windows: wine's prefix has a file for each of its own.
      check "$dll is a system DLL" test -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)"
      ;;
  esac
done
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
  check "DllCharacteristics: $flag" grep -qw "$flag" <<<"$headers"
done
# ASLR needs the relocations to move the image.
check "base relocations kept" grep -Eq 'Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation Directory' <<<"$headers"

# The same link as the build's (ninja's last command for ovrin.exe), without
# the flag, into a file of its own.
cmd="$(ninja -C "$build" -t commands ovrin.exe | tail -n 1)"
check "the link command" grep -q -- '-o ovrin.exe ' <<<"$cmd"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cmd="$(sed -e 's/-Wl,--allow-multiple-definition//g' -e "s| -o ovrin.exe | -o $tmp/ovrin.exe |" \
  -e 's/-Wl,--out-implib,[^ ]*//g' -e 's/ && [^&]*copy_if_different.*$//' <<<"$cmd")"
(cd "$build" && eval "$cmd") >"$tmp/link.log" 2>&1
mapfile -t twice < <(grep -o 'multiple definition of `[^'"'"']*' "$tmp/link.log" | sed 's/.*`//' | sort -u)
check "linked without the flag" grep -q -- '-o .*/ovrin.exe ' <<<"$cmd"
for sym in "${twice[@]}"; do
  check "defined twice: $sym" test "$sym" = "std::type_info::operator==(std::type_info const&) const"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
