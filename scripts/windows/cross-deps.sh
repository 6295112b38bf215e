#!/usr/bin/env bash
# Cross-builds the libraries the Windows edition links statically (libcurl
# with Schannel, libpng, qrcodegen, FreeType with brotli's decoder for WOFF2
# fonts, GoogleTest) from Debian's own sources
# into a cache outside the checkout. A build is kept as long as the source
# versions and this script stay the same.
#
# Usage: cross-deps.sh PREFIX_ROOT   (prints the prefix it filled)
set -euo pipefail
ROOT="${1:?usage: cross-deps.sh CACHE_DIR}"
HERE="$(cd "$(dirname "$0")" && pwd)"
TRIPLE=x86_64-w64-mingw32
CC="$TRIPLE-gcc-posix"
CXX="$TRIPLE-g++-posix"
AR="$TRIPLE-ar"
RANLIB="$TRIPLE-ranlib"
JOBS="${OVRIN_JOBS:-2}"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"

log() { echo "cross-deps: $*" >&2; }

# ---- source lines -------------------------------------------------------------
# deb-src entries mirroring the system's own deb entries (same URIs, suites,
# components, keys), so nothing about the archive is written down here.
SRC_LIST=/etc/apt/sources.list.d/ovrin-deb-src.sources
ensure_deb_src() {
  if [ -n "$(apt-cache showsrc --only-source curl 2>/dev/null | sed -n '/^Package: curl/p')" ]; then return; fi
  local tmp; tmp="$(mktemp)"
  python3 - "$tmp" <<'PY'
import glob, re, sys
out = []
def stanza(uris, suites, comps, signed):
    s = "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n" % (uris, suites, comps)
    if signed: s += "Signed-By: %s\n" % signed
    out.append(s)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    if path.endswith("ovrin-deb-src.sources"): continue
    for block in re.split(r"\n\s*\n", open(path).read()):
        f = {}
        for line in block.splitlines():
            if line.startswith("#") or ":" not in line: continue
            k, v = line.split(":", 1)
            f[k.strip().lower()] = v.strip()
        if "deb" in f.get("types", "").split() and f.get("enabled", "yes") != "no":
            stanza(f.get("uris", ""), f.get("suites", ""), f.get("components", ""), f.get("signed-by", ""))
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try: lines = open(path).read().splitlines()
    except OSError: continue
    for line in lines:
        line = line.split("#", 1)[0].split()
        if not line or line[0] != "deb": continue
        opts = ""
        if line[1].startswith("["):
            while not line[1].endswith("]"): line[1:3] = [line[1] + " " + line[2]]
            opts = line.pop(1)
        signed = re.search(r"signed-by=(\S+?)\]?(\s|$)", opts)
        stanza(line[1], line[2], " ".join(line[3:]), signed.group(1) if signed else "")
open(sys.argv[1], "w").write("\n".join(out))
PY
  [ -s "$tmp" ] || { log "no deb entries found in the apt sources"; exit 1; }
  $SUDO install -m 0644 "$tmp" "$SRC_LIST"
  rm -f "$tmp"
  log "added deb-src entries ($SRC_LIST); updating the package lists"
  $SUDO apt-get update -qq
}

# The candidate source version of a source package.
src_version() {
  apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}

# Fetches the sources of PKG=VERSION into DIR and checks the orig tarball
# against its SHA-256: from the .dsc when the archive still has it, from the
# (signed) package index otherwise. Prints the tarball's path.
fetch_source() {
  local pkg="$1" ver="$2" dir="$3"
  mkdir -p "$dir"
  local upstream="${ver#*:}"; upstream="${upstream%-*}"
  local tarball; tarball="$(ls "$dir"/"${pkg}_${upstream}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)"
  if [ -z "$tarball" ]; then
    # A missing .debian.tar.xz or .dsc makes apt-get fail after the tarball
    # arrived; what counts is checked below.
    (cd "$dir" && apt-get source --only-source --download-only -qq "$pkg=$ver" >&2) || log "apt-get source $pkg=$ver reported a failure; checking what arrived"
    tarball="$(ls "$dir"/"${pkg}_${upstream}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)"
    # A security update's pool may lack the orig tarball it shares with the
    # release's version of the same upstream: take it from there (it is
    # checked below against this version's checksum all the same).
    local other
    for other in $(apt-cache showsrc --only-source "$pkg" | awk '/^Version:/ {print $2}' | sort -uV); do
      [ -z "$tarball" ] || break
      [ "$other" != "$ver" ] || continue
      local up="${other#*:}"; up="${up%-*}"
      [ "$up" = "$upstream" ] || continue
      (cd "$dir" && apt-get source --only-source --download-only -qq "$pkg=$other" >&2) || log "apt-get source $pkg=$other reported a failure; checking what arrived"
      tarball="$(ls "$dir"/"${pkg}_${upstream}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)"
    done
  fi
  [ -n "$tarball" ] || { log "no orig tarball for $pkg $ver"; exit 1; }
  local name; name="$(basename "$tarball")"
  local want=""
  local dsc="$dir/${pkg}_${ver#*:}.dsc"
  if [ -f "$dsc" ]; then
    want="$(awk -v f="$name" '/^Checksums-Sha256:/ {s=1; next} /^[^ ]/ {s=0} s && $3==f {print $1}' "$dsc")"
  fi
  if [ -z "$want" ]; then
    want="$(apt-cache showsrc --only-source "$pkg" | awk -v f="$name" -v v="$ver" '
      /^$/ {ok=0} /^Version:/ {ok=($2==v)} /^Checksums-Sha256:/ {s=1; next} /^[^ ]/ {s=0}
      ok && s && $3==f {print $1; exit}')"
  fi
  [ -n "$want" ] || { log "no checksum for $name"; exit 1; }
  local got; got="$(sha256sum "$tarball" | cut -d' ' -f1)"
  if [ "$got" != "$want" ]; then
    rm -f "$tarball"
    log "checksum mismatch for $name (want $want, got $got)"; exit 1
  fi
  echo "$tarball"
}

unpack() {  # tarball destdir
  rm -rf "$2"; mkdir -p "$2"
  tar -xf "$1" -C "$2" --strip-components=1
}

cmake_cross() {  # src build prefix [args...]
  local src="$1" build="$2" prefix="$3"; shift 3
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/../../cmake/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$build" -j"$JOBS" >&2
  cmake --install "$build" >&2
}

ensure_deb_src
CURL_V="$(src_version curl)"
PNG_V="$(src_version libpng1.6)"
QR_V="$(src_version qr-code-generator)"
FT_V="$(src_version freetype)"
BROTLI_V="$(src_version brotli)"
GTEST_V="$(dpkg-query -W -f='${Version}' googletest)"
[ -n "$CURL_V" ] && [ -n "$PNG_V" ] && [ -n "$QR_V" ] && [ -n "$FT_V" ] && [ -n "$BROTLI_V" ] ||
  { log "source versions not found"; exit 1; }
SCRIPT_SUM="$(cat "$0" "$HERE/../../cmake/mingw-w64.cmake" | sha256sum | cut -c1-12)"
KEY="curl-$CURL_V.png-$PNG_V.qr-$QR_V.ft-$FT_V.brotli-$BROTLI_V.gtest-$GTEST_V.$SCRIPT_SUM"
KEY="${KEY//[:~+]/_}"
PREFIX="$ROOT/prefix-$KEY"
if [ -f "$PREFIX/.done" ]; then echo "$PREFIX"; exit 0; fi

log "building into $PREFIX"
SRC="$ROOT/sources"
# One work folder per key: checkouts with different versions of this script
# may build into the shared cache at the same time.
WORK="$ROOT/work-$KEY"
rm -rf "$PREFIX" "$WORK"; mkdir -p "$PREFIX" "$WORK"

# zlib comes from the mingw-w64 package; the static archive, not the DLL's.
ZLIB_ARGS=(-DZLIB_LIBRARY=/usr/$TRIPLE/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$TRIPLE/include)

# libpng: the library only.
t="$(fetch_source libpng1.6 "$PNG_V" "$SRC/libpng1.6")"
unpack "$t" "$WORK/libpng"
cmake_cross "$WORK/libpng" "$WORK/libpng-build" "$PREFIX" "${ZLIB_ARGS[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
  -DSKIP_INSTALL_FILES=ON -DCMAKE_POLICY_DEFAULT_CMP0074=NEW

# libcurl: HTTP and HTTPS through Schannel, nothing else. Certificates come
# from the Windows store, so no bundle path of this machine is baked in.
t="$(fetch_source curl "$CURL_V" "$SRC/curl")"
unpack "$t" "$WORK/curl"
cmake_cross "$WORK/curl" "$WORK/curl-build" "$PREFIX" "${ZLIB_ARGS[@]}" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_COOKIES=ON \
  -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DENABLE_THREADED_RESOLVER=ON

# qrcodegen: its C++ library is one source file.
t="$(fetch_source qr-code-generator "$QR_V" "$SRC/qr-code-generator")"
unpack "$t" "$WORK/qrcodegen"
qsrc="$(dirname "$(find "$WORK/qrcodegen" -path '*cpp/qrcodegen.cpp' | head -1)")"
mkdir -p "$PREFIX/include/qrcodegen" "$PREFIX/lib"
"$CXX" -O2 -std=c++17 -c "$qsrc/qrcodegen.cpp" -o "$WORK/qrcodegen.o"
"$AR" rcs "$PREFIX/lib/libqrcodegencpp.a" "$WORK/qrcodegen.o"
cp "$qsrc/qrcodegen.hpp" "$PREFIX/include/qrcodegen/"

# brotli: only the decoder (and its common part), which FreeType needs to
# read WOFF2 fonts. Two archives by the names FreeType looks for; brotli's
# own build would also make DLLs and import libraries of the same names.
t="$(fetch_source brotli "$BROTLI_V" "$SRC/brotli")"
unpack "$t" "$WORK/brotli"
mkdir -p "$WORK/brotli-obj/common" "$WORK/brotli-obj/dec" "$PREFIX/include"
for part in common dec; do
  for c in "$WORK/brotli/c/$part"/*.c; do
    "$CC" -O2 -I"$WORK/brotli/c/include" -c "$c" -o "$WORK/brotli-obj/$part/$(basename "${c%.c}").o"
  done
done
"$AR" rcs "$PREFIX/lib/libbrotlicommon.a" "$WORK/brotli-obj/common"/*.o
"$AR" rcs "$PREFIX/lib/libbrotlidec.a" "$WORK/brotli-obj/dec"/*.o
cp -r "$WORK/brotli/c/include/brotli" "$PREFIX/include/"

# FreeType: outlines and WOFF2 (through brotli); no bzip2, PNG bitmaps or
# HarfBuzz. Gzip fonts through the same zlib as the rest of the program:
# FreeType's own copy of zlib would put a second definition of zlib's
# functions on the link line. Brotli is named by path so nothing of the
# build machine's pkg-config is consulted.
t="$(fetch_source freetype "$FT_V" "$SRC/freetype")"
unpack "$t" "$WORK/freetype"
cmake_cross "$WORK/freetype" "$WORK/freetype-build" "$PREFIX" \
  "${ZLIB_ARGS[@]}" -DFT_REQUIRE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DBROTLIDEC_INCLUDE_DIRS="$PREFIX/include" \
  -DBROTLIDEC_LIBRARIES="$PREFIX/lib/libbrotlidec.a;$PREFIX/lib/libbrotlicommon.a"

# GoogleTest, from the sources Debian installs, for the unit tests.
cmake_cross /usr/src/googletest "$WORK/gtest-build" "$PREFIX" -Dgtest_disable_pthreads=OFF

rm -rf "$WORK"
touch "$PREFIX/.done"
# Older prefixes are kept: other checkouts on this machine may still build
# against them. Remove them by hand when none does.
echo "$PREFIX"
