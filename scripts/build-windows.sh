#!/usr/bin/env bash
# Builds Basekeep for 64-bit Windows on Debian 12, as root: installs what the
# cross build needs, builds Qt for Windows from Debian's own qt6-base sources
# (once: the result is cached outside the repository, keyed by Qt's version
# and the options below), then builds the programs and their tests with the
# "windows" preset, deploys each program in a folder of its own as windeployqt
# would, and makes the installer with NSIS.
#
#   scripts/build-windows.sh          everything
#   scripts/build-windows.sh qt       only Qt for Windows (prints its folder)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cache=${BASEKEEP_CACHE:-/var/cache/basekeep}
mingw=x86_64-w64-mingw32

scripts/install-deps.sh windows

# Debian's qt6-base-dev gives the host moc, rcc and uic and Qt6HostInfo of
# the version a cross build of Qt must match.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/^[0-9]*://; s/[+~-].*//')

# Only what the programs and their tests use: Core, Gui, Widgets, Test and the
# windows and offscreen platforms. Debian's source lacks wintab.h, hence no
# tablet events.
qt_options=(
  -release -xplatform win32-g++ -qt-host-path /usr
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-feature-sql -no-feature-network -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-doubleconversion
)
qt_key=$(printf '%s\n' "${qt_options[@]}" "$(sha256sum cmake/mingw-w64-x86_64-qt.cmake)" | sha256sum | cut -c1-12)
qt_prefix=$cache/qt-$qt_version-mingw-$qt_key

# Adds a source entry for the archive this machine already uses, so that
# apt-get source finds Debian's Qt.
enable_sources() {
  local list=/etc/apt/sources.list.d/basekeep-deb-src.sources
  apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources && return 0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /Suites:[^\n]*bookworm( |\n|$)/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print; exit }' \
      /etc/apt/sources.list.d/debian.sources >"$list"
  else
    grep -h '^deb ' /etc/apt/sources.list | grep -v security | head -n1 | sed 's/^deb /deb-src /' >"${list%.sources}.list"
  fi
  apt-get update -qq
}

build_qt() {
  [ -f "$qt_prefix/.complete" ] && return 0
  echo "Building Qt $qt_version for Windows into $qt_prefix"
  enable_sources
  local work=$cache/qt-build-$qt_key
  # What is here without its ".complete" mark is a build that stopped half
  # way (the lock is ours, so nobody else is building it): it starts afresh.
  rm -rf "$work" "$qt_prefix"
  mkdir -p "$work"
  (cd "$work" && apt-get source --download-only -qq "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)" >/dev/null)
  tar -xf "$work"/qt6-base_*.orig.tar.xz -C "$work"
  mkdir "$work/build"
  (
    cd "$work/build"
    "$work/qtbase-everywhere-src-$qt_version/configure" -prefix "$qt_prefix" "${qt_options[@]}" \
      -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-qt.cmake" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >configure.log 2>&1 ||
      { tail -n 40 configure.log >&2; exit 1; }
    cmake --build . --parallel "$(nproc)" >build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
    cmake --install . >install.log 2>&1 || { tail -n 40 install.log >&2; exit 1; }
  )
  touch "$qt_prefix/.complete"
  rm -rf "$work"
}

# One Windows build at a time on this machine: a second one waits here for
# the first to end rather than deleting its half-built Qt under it. The lock
# is held for the whole build, the programs' too, and ends with the process.
mkdir -p "$cache"
exec 9>>"$cache/.build-windows.lock"
if ! flock -n 9; then
  echo "Another Windows build holds $cache/.build-windows.lock; waiting for it to end"
  flock 9
fi

build_qt
if [ "${1:-}" = "qt" ]; then
  echo "$qt_prefix"
  exit 0
fi

# The programs, their tests and the installer.
cmake --preset windows -DCMAKE_PREFIX_PATH="$qt_prefix" >/dev/null
cmake --build build/windows
cmake --build build/windows --target basekeep_installer
ls build/windows/basekeep-setup-*.exe
