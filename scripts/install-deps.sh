#!/usr/bin/env bash
# Installs the Debian packages Basekeep needs to build, run and test;
# with "windows", those that cross-build Qt and the programs for Windows, make
# the installer and run the tests under wine instead. Idempotent: apt runs
# only when a package is missing.
set -euo pipefail

if [ "${1:-}" = "windows" ]; then
  PACKAGES=(
    cmake ninja-build g++-mingw-w64-x86-64-posix googletest
    dpkg-dev xz-utils qt6-base-dev qt6-svg-dev firebird-dev
    nsis icoutils librsvg2-bin wine wine64 locales
    xvfb xauth x11-apps netpbm fonts-dejavu-core
  )
else
  PACKAGES=(
    build-essential cmake ninja-build git clang-format
    qt6-base-dev qt6-svg-dev libgl-dev
    firebird3.0-server firebird3.0-utils libfbclient2 firebird-dev
    libgtest-dev libbackward-cpp-dev libdw-dev libssl-dev
    xvfb xauth x11-utils fonts-dejavu-core procps
    librsvg2-bin lintian desktop-file-utils appstream strace systemd
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
