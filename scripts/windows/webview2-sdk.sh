#!/usr/bin/env bash
# Restores the web view SDK package (one pinned version) from NuGet into a
# cache outside the repository, only when it is not there yet, and prints
#   include=<folder holding WebView2.h>
#   loader=<the x64 WebView2Loader.dll>
# Nothing of the package is ever copied into the repository.
#
#   OVRIN_WINDOWS_CACHE  cache root (default ${XDG_CACHE_HOME:-$HOME/.cache}/ovrin-windows)
set -euo pipefail

PACKAGE=Microsoft.Web.WebView2
VERSION=1.0.2903.40

CACHE="${OVRIN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrin-windows}/webview2/$VERSION"
# NuGet lays packages out as <lower-case id>/<version>/.
PKG="$CACHE/packages/${PACKAGE,,}/$VERSION"
INCLUDE="$PKG/build/native/include"
LOADER="$PKG/build/native/x64/WebView2Loader.dll"

if [ ! -f "$INCLUDE/WebView2.h" ] || [ ! -f "$LOADER" ]; then
  command -v dotnet >/dev/null || { echo "webview2-sdk: dotnet is not installed" >&2; exit 1; }
  mkdir -p "$CACHE"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # A throwaway project whose only purpose is to name the package: restoring
  # it is the ordinary client's way of fetching a package and checking its
  # signature and hash.
  cat >"$work/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
    <RestorePackagesPath>$CACHE/packages</RestorePackagesPath>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="$PACKAGE" Version="[$VERSION]" />
  </ItemGroup>
</Project>
EOF
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$work/restore.csproj" --nologo -v quiet >&2
  if [ ! -f "$INCLUDE/WebView2.h" ] || [ ! -f "$LOADER" ]; then
    echo "webview2-sdk: $PACKAGE $VERSION restored, but WebView2.h or the x64 loader is missing under $PKG" >&2
    exit 1
  fi
fi

echo "include=$INCLUDE"
echo "loader=$LOADER"
