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
    libfbclient2 firebird3.0-server firebird3.0-utils acl
    nsis icoutils librsvg2-bin wine wine64 wine64-tools locales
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
    restic openssh-server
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

# promtool checks the metrics file basekeep-cli writes. Installing Debian's
# prometheus package would start a server, so the package is only fetched
# and unpacked into a cache folder the tests look in; a later run finds it.
if [ "${1:-}" != "windows" ]; then
  PROMTOOL_DIR="${BASEKEEP_CACHE:-/var/cache/basekeep}/promtool"
  if [ ! -x "$PROMTOOL_DIR/usr/bin/promtool" ]; then
    mkdir -p "$PROMTOOL_DIR"
    if (cd "$PROMTOOL_DIR" && apt-get download -qq prometheus >/dev/null 2>&1); then
      dpkg-deb -x "$(ls -t "$PROMTOOL_DIR"/prometheus_*.deb | head -n 1)" "$PROMTOOL_DIR"
      rm -f "$PROMTOOL_DIR"/prometheus_*.deb
    else
      echo "prometheus could not be fetched; the metrics tests check the file with their own parser" >&2
    fi
  fi
fi
