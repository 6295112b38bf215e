#!/usr/bin/env bash
# Builds the Debian package from an existing build folder, installs it with
# dpkg into a throwaway root, and checks what it holds, what it depends on,
# that the installed program runs, and that removing it leaves a user's data
# folder alone.
#
#   tests/package/package-test.sh [build-folder]      (default: build)
#
# dpkg --root rather than dpkg-deb -x: it is dpkg itself that accepts the
# package, records its files and removes them again, as on a real kiosk.
set -euo pipefail

src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
version="$(tr -d '[:space:]' <"$src/VERSION")"
arch="$(dpkg --print-architecture)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() {
  printf 'FAIL  %s\n' "$1"
  failures=$((failures + 1))
}
# check "what" command...: passes when the command succeeds.
check() {
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# dpkg refuses to unpack as an ordinary user unless ownership is faked.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null || { echo "needs root or fakeroot" >&2; exit 1; }
  as_root=(fakeroot)
fi

# ---- build ----
cmake --build "$build" --parallel 2 --target ovrin ovrin_package_files >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "build failed" >&2; exit 1; }
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "cpack failed" >&2; exit 1; }
deb="$work/out/ovrin_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$work/out"; echo "no $deb" >&2; exit 1; }
pass "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# ---- control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
check "Package ovrin, Version $version, Architecture $arch" \
  test "$(field Package) $(field Version) $(field Architecture)" = "ovrin $version $arch"
depends="$(field Depends)"
echo "      Depends: $depends"

# Package names in Depends, one a line (alternatives split too).
dep_names="$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//')"
has_dep() { grep -qxF "$1" <<<"$dep_names"; }          # exactly this package
has_dep_like() { grep -qxE "$1" <<<"$dep_names"; }     # a name matching a pattern
dpkg-deb -x "$deb" "$work/unpacked"
# Every library the executable loads must come with a package in Depends.
# The owners are looked up on this machine (one dpkg -S for all), so
# nothing here is a copy of what dpkg-shlibdeps computed.
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
# The executable and the web view module it loads are both read.
mapfile -t elves < <(find "$work/unpacked" -type f \( -name ovrin -o -name '*.so' \))
mapfile -t sonames < <(for f in "${elves[@]}"; do readelf -d "$f"; done |
  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
patterns=()
for so in "${sonames[@]}"; do patterns+=("*/$multiarch/$so"); done
owners="$(dpkg -S "${patterns[@]}" 2>/dev/null || true)"
missing=()
for so in "${sonames[@]}"; do
  pkg="$(awk -v so="$so" '{ n = split($NF, p, "/"); if (p[n] == so) { sub(/:.*/, "", $1); print $1; exit } }' <<<"$owners")"
  if [ -z "$pkg" ] || ! has_dep "$pkg"; then missing+=("$so->${pkg:-?}"); fi
done
check "Depends names the package of each of the ${#sonames[@]} NEEDED libraries${missing:+ (missing: ${missing[*]})}" \
  test "${#missing[@]}" -eq 0
for want in 'libcurl(4|3-gnutls|3-nss)' 'libwebkit2gtk-4\.1-0' 'libgtk-3-0' 'ca-certificates'; do
  check "Depends has $want" has_dep_like "$want"
done
# Versioned entries are what dpkg-shlibdeps writes; a hand list has none.
check "Depends carries computed minimum versions" grep -Eq 'libc6 \(>= [0-9]' <<<"$depends"

# ---- install into a throwaway root ----
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# A library under /usr/lib makes CPack add postinst/postrm scripts that run
# ldconfig. The throwaway root has no shell to run them in, so they run
# outside it, with an ldconfig that only notes the call: the host's library
# cache is left alone.
mkdir -p "$work/stubs"
printf '#!/bin/sh\necho "ldconfig $*" >>"%s"\n' "$work/ldconfig.calls" >"$work/stubs/ldconfig"
chmod +x "$work/stubs/ldconfig"
dpkg_root() {
  PATH="$work/stubs:$PATH" "${as_root[@]}" dpkg --root="$root" --log=/dev/null --force-not-root --force-depends \
    --force-script-chrootless "$@"
}
if dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1; then
  pass "dpkg installs it into a throwaway root"
else
  fail "dpkg installs it into a throwaway root"
  cat "$work/dpkg.log"
fi

# Exactly these files, so a stray install() rule (a development tool, say)
# shows up here.
expected="$work/expected"
targets="$(cmake --build "$build" --target help 2>/dev/null || true)"
{
  echo usr/bin/ovrin
  # The window's web view, when the build makes it a module of its own.
  if grep -qw 'ovrin-webview' <<<"$targets"; then
    echo usr/lib/ovrin/ovrin-webview.so
  fi
  echo usr/lib/systemd/user/ovrin.service
  echo usr/share/applications/ovrin.desktop
  echo usr/share/doc/ovrin/copyright
  for s in 16 24 32 48 64 128 256 512; do echo "usr/share/icons/hicolor/${s}x${s}/apps/ovrin.png"; done
  echo usr/share/man/man1/ovrin.1.gz
  echo usr/share/ovrin/ovrin-autostart.desktop
} | sort >"$expected"
(cd "$root" && find . -path ./var -prune -o \( -type f -o -type l \) -print | sed 's|^\./||' | sort) >"$work/installed"
if diff -u "$expected" "$work/installed" >"$work/files.diff"; then
  pass "installed files are exactly the expected $(wc -l <"$expected")"
else
  fail "installed files differ from the expected list"
  cat "$work/files.diff"
fi
check "dpkg records the same files" \
  test "$(dpkg_root -L ovrin | sed 's|^/||' | while read -r p; do [ -d "$root/$p" ] || echo "$p"; done | sort)" = "$(cat "$expected")"

# ---- the installed program ----
bin="$root/usr/bin/ovrin"
check "installed ovrin is executable" test -x "$bin"
for f in "$bin" "$root"/usr/lib/ovrin/*.so; do
  [ -e "$f" ] || continue
  check "every library of ${f#"$root"} resolves" sh -c "! ldd '$f' | grep -q 'not found'"
done
out="$(cd "$work" && "$bin" -version 2>"$work/version.err")" && rc=0 || rc=$?
check "installed ovrin -version prints $version and exits 0 (got '$out', status $rc)" \
  test "$out|$rc|$(cat "$work/version.err")" = "$version|0|"

# ---- the installed program opens its window ----
# The window's web view is looked up relative to the executable, so only an
# installed copy shows that the layout is right. Its own runtime folder
# keeps it clear of any kiosk already running here. Skipped without Xvfb.
if command -v xvfb-run >/dev/null; then
  home="$work/home-run"
  mkdir -p "$home" "$work/rt"
  chmod 700 "$work/rt"
  log="$home/.local/share/Ovrin/app.log"
  setsid env -u DISPLAY -u WAYLAND_DISPLAY -u LOCALAPPDATA -u AppData -u XDG_DATA_HOME \
    -u TESVO_API -u TESVO_APP_SECRET -u TESVO_DATA_DIR -u OVRIN_LISTEN -u OVRIN_WEB_DIR \
    HOME="$home" XDG_RUNTIME_DIR="$work/rt" OVRIN_CLOUD=http://127.0.0.1:9 \
    xvfb-run -a "$bin" -windowed >"$work/window.out" 2>&1 &
  runner=$!
  shown=no
  for _ in $(seq 1 120); do
    if grep -q "sahifa ko'rsatildi" "$log" 2>/dev/null; then shown=yes; break; fi
    if grep -Eq "WebView2 yo'q|oyna moduli" "$log" 2>/dev/null; then break; fi
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.5
  done
  kill -TERM -- "-$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  check "the installed ovrin shows its page in a window (Xvfb)" test "$shown" = yes
  if [ "$shown" != yes ]; then tail -n 5 "$log" "$work/window.out" 2>/dev/null || true; fi
else
  echo "skip  window: no xvfb-run"
fi

# ---- icons ----
# Width and height from the PNG header (big-endian, bytes 16 to 23).
png_size() {
  local sig
  sig="$(od -An -tx1 -N8 "$1" | tr -d ' \n')"
  [ "$sig" = 89504e470d0a1a0a ] || { echo not-png; return; }
  od -An -tu4 --endian=big -j16 -N8 "$1" | awk '{print $1 "x" $2}'
}
bad_icons=()
for s in 16 24 32 48 64 128 256 512; do
  got="$(png_size "$root/usr/share/icons/hicolor/${s}x${s}/apps/ovrin.png")"
  [ "$got" = "${s}x${s}" ] || bad_icons+=("${s}:${got}")
done
check "each icon is a PNG of its folder's size${bad_icons:+ (${bad_icons[*]})}" test "${#bad_icons[@]}" -eq 0

# ---- manual page ----
man_gz="$root/usr/share/man/man1/ovrin.1.gz"
check "manual page is gzip without a stored name or time" \
  sh -c "gzip -t '$man_gz' && test \"\$(od -An -tu1 -j4 -N4 '$man_gz' | tr -d ' ')\" = 0000"
if command -v man >/dev/null; then
  man --warnings -l "$man_gz" >"$work/man.txt" 2>"$work/man.err" || true
  check "manual page renders without warnings" sh -c "grep -q 'ovrin - self-service ordering kiosk' '$work/man.txt' && ! test -s '$work/man.err'"
  if [ -s "$work/man.err" ]; then cat "$work/man.err"; fi
fi

# ---- copyright ----
copyright="$root/usr/share/doc/ovrin/copyright"
check "copyright carries the typeface's licence" \
  sh -c "grep -q '^License: OFL-1.1\$' '$copyright' && grep -q 'SIL OPEN FONT LICENSE Version 1.1' '$copyright'"
# Machine-readable format: a field starts a line, its text continues on
# lines that begin with a space, paragraphs are split by one empty line.
check "copyright is in the machine-readable format" \
  sh -c "! grep -Evn '^([A-Za-z-]+:( .*)?| .+)?\$' '$copyright' && ! grep -Pzq '\n\n\n' '$copyright'"

# ---- desktop entries and the user unit ----
if command -v desktop-file-validate >/dev/null; then
  for f in applications/ovrin.desktop ovrin/ovrin-autostart.desktop; do
    check "desktop-file-validate $f" desktop-file-validate "$root/usr/share/$f"
  done
fi
check "the desktop entry runs ovrin with the ovrin icon" \
  sh -c "grep -qx 'Exec=ovrin' '$root/usr/share/applications/ovrin.desktop' && grep -qx 'Icon=ovrin' '$root/usr/share/applications/ovrin.desktop'"
# The autostart entry's command, with stand-ins for systemctl and ovrin
# that note how they were called: with a user manager it hands the kiosk to
# the unit; without one it runs the kiosk itself.
autostart_cmd="$(sed -n 's/^Exec=sh -c "\(.*\)"$/\1/p' "$root/usr/share/ovrin/ovrin-autostart.desktop")"
run_autostart() { # $1: status of "systemctl --user import-environment"
  local bin_dir="$work/autostart-$1"
  mkdir -p "$bin_dir"
  printf '#!/bin/sh\necho "systemctl $*" >>"%s/calls"\ncase "$2" in import-environment) exit %s;; esac\n' \
    "$bin_dir" "$1" >"$bin_dir/systemctl"
  printf '#!/bin/sh\necho "ovrin $*" >>"%s/calls"\n' "$bin_dir" >"$bin_dir/ovrin"
  chmod +x "$bin_dir/systemctl" "$bin_dir/ovrin"
  PATH="$bin_dir:$PATH" sh -c "$autostart_cmd" >/dev/null 2>&1 || true
  tr '\n' ';' <"$bin_dir/calls" 2>/dev/null
}
check "autostart with a user manager restarts ovrin.service" test "$(run_autostart 0)" = \
  "systemctl --user import-environment DISPLAY XAUTHORITY WAYLAND_DISPLAY;systemctl --user restart ovrin.service;"
check "autostart without a user manager runs ovrin itself" test "$(run_autostart 1)" = \
  "systemctl --user import-environment DISPLAY XAUTHORITY WAYLAND_DISPLAY;ovrin ;"
unit="$root/usr/lib/systemd/user/ovrin.service"
# The close button ends the kiosk with status 0 and must stay closed, so
# only failures restart it; "always" would undo the close button.
check "the user unit restarts on failure only" sh -c "grep -qx 'Restart=on-failure' '$unit' && ! grep -Eq '^Restart=(always|on-success)' '$unit'"
check "the user unit belongs to the graphical session" \
  sh -c "grep -qx 'PartOf=graphical-session.target' '$unit' && grep -qx 'WantedBy=graphical-session.target' '$unit'"
check "the user unit runs the installed program" grep -qx 'ExecStart=/usr/bin/ovrin' "$unit"
if command -v systemd-analyze >/dev/null; then
  # verify wants ExecStart to exist, and cannot look into another root for
  # user units: a copy pointed at the installed program stands in. It
  # reports unknown keys and bad values only as warnings, so any output
  # counts as a failure.
  mkdir -p "$work/runtime/verify"
  chmod 700 "$work/runtime"
  sed "s|^ExecStart=/usr/bin/ovrin|ExecStart=$root/usr/bin/ovrin|" "$unit" >"$work/runtime/verify/ovrin.service"
  XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user --man=no "$work/runtime/verify/ovrin.service" \
    >"$work/verify.log" 2>&1 && verified=0 || verified=$?
  check "systemd-analyze verify accepts the user unit without a warning" test "$verified" -eq 0 -a ! -s "$work/verify.log"
  if [ -s "$work/verify.log" ]; then cat "$work/verify.log"; fi
fi

# ---- removal leaves the user's data alone ----
data="$root/home/kiosk/.local/share/Ovrin"
mkdir -p "$data"
printf '{"deviceToken":"t"}' >"$data/kiosk.json"
printf 'log line\n' >"$data/app.log"
before="$(cd "$data" && sha256sum kiosk.json app.log)"
dpkg_root --purge ovrin >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge ovrin"; }
check "purging removes every installed file" \
  sh -c "! (cd '$root' && find . -path ./var -prune -o \( -type f -o -type l \) -print | grep -v '^./home/')"
check "purging leaves the user's data folder as it was" \
  test "$(cd "$data" 2>/dev/null && sha256sum kiosk.json app.log)" = "$before"

# ---- would a bare Debian 12 find everything it depends on? ----
# apt resolves the package against this machine's package lists as if
# nothing at all were installed; skipped when there are no lists.
if ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  : >"$work/empty-status"
  if apt-get -s -q -o Dir::State::status="$work/empty-status" -o Debug::NoLocking=1 install "$deb" \
    >"$work/apt.log" 2>&1 && grep -q '^Inst ovrin ' "$work/apt.log"; then
    pass "apt resolves it on a system with nothing installed ($(grep -c '^Inst ' "$work/apt.log") packages)"
  else
    fail "apt cannot resolve it on a system with nothing installed"
    tail -n 20 "$work/apt.log"
  fi
else
  echo "skip  apt resolution: no package lists on this machine"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
