#!/usr/bin/env bash
# Builds Basekeep for Windows (scripts/build-windows.sh: Qt for Windows the
# first time, then the programs, the tests and the installer) and runs the
# tests as Windows programs under wine, once under code page 1251 and once
# under code page 1252: the platform layer's tests, the unit tests and the
# window's tests (offscreen, against the stand-in client library built as
# fbclient.dll), then basekeep-cli.exe against the real local Firebird server
# through a Winelib fbclient.dll that hands each call to the Linux client
# library (tests/windows-bridge, built here and nowhere else), and Basekeep
# and Basekeep3 through it, offscreen, their logs compared line by line with
# the Linux programs', in a wine prefix made for the run and removed after
# it; then the installer's test,
# in a fresh prefix of its own each time. The server is started where it is
# not running and gets SYSDBA's test password, as scripts/test.sh does.
#   scripts/test-windows.sh [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
screenshot=${1:-}

scripts/build-windows.sh
# The Linux basekeep-cli, whose sets the Windows one restores and the other
# way round, and the Linux programs of the window with the operator's driver,
# whose runs the Windows ones' must match.
scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build build/dev --target basekeep-cli Basekeep Basekeep3 operator_driver_plugin
# Wine takes the ANSI code page from the locale's name, and the encoding of
# file names from the locale itself, so a Russian one must exist in full.
locale -a | grep -qix 'ru_RU.utf8' || localedef -i ru_RU -c -f UTF-8 ru_RU.UTF-8

work=$(mktemp -d /tmp/basekeep-wine.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No display is needed, and none is used if one is set: the window's tests
# run on Qt's offscreen platform.
unset DISPLAY WAYLAND_DISPLAY
started_here=0
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
  [ "$started_here" = 1 ] && scripts/firebird.sh stop || true
}
trap cleanup EXIT
if ! scripts/firebird.sh running; then
  scripts/firebird.sh start
  started_here=1
fi
scripts/firebird.sh set-password tinsewort

if ! timeout 300 wineboot --init >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  echo "wineboot could not make a wine prefix" >&2
  exit 1
fi

# The bridge to the real server, loaded as fbclient.dll from a program's
# folder (wine takes the ELF module for a Winelib one by that name), and the
# probe that loads it as the programs do.
bridge=$work/bridge
mkdir -p "$bridge"
winegcc -shared -O2 -Wall -o "$bridge/fbclient.dll" tests/windows-bridge/fbclient.spec \
  tests/windows-bridge/fbbridge.c -ldl -lpthread
mv "$bridge/fbclient.dll.so" "$bridge/fbclient.dll"
x86_64-w64-mingw32-gcc -municode -O2 -Wall -o "$bridge/fbprobe.exe" tests/windows-bridge/fbprobe.c

# Runs a test program under wine. A program that crashes can still end with
# 0 under wine's debugger, so it passes only when Google Test also said so
# in its last words.
gtests() {
  local limit=$1 program=$2 log
  log=$(mktemp "$work/gtest.XXXXXX")
  local code=0
  timeout "$limit" wine "$program" --gtest_brief=1 >"$log" 2>&1 || code=$?
  cat "$log"
  if [ "$code" != 0 ] || ! grep -q '^\[  PASSED  \]' "$log" || grep -q '^\[  FAILED  \]' "$log"; then
    echo "$(basename "$program") did not pass (exit $code)" >&2
    return 1
  fi
}

status=0
tests=build/windows
for run in "1251 ru_RU.UTF-8" "1252 C.UTF-8"; do
  read -r codepage locale <<<"$run"
  export LC_ALL="$locale" BASEKEEP_CODE_PAGE="$codepage"
  echo "Windows platform tests under wine, code page $codepage:"
  gtests 300 $tests/platform_tests.exe || status=1
  echo "Unit tests under wine, code page $codepage:"
  gtests 600 $tests/unit_tests.exe || status=1
  echo "Window tests under wine, code page $codepage:"
  QT_QPA_PLATFORM=offscreen gtests 900 $tests/gui_tests.exe || status=1
  echo "basekeep-cli.exe against the real server under wine, code page $codepage:"
  tests/windows-server/cli_test.sh build/windows "$bridge" build/dev/basekeep-cli/basekeep-cli || status=1
  echo "Basekeep.exe and Basekeep3.exe against the real server under wine, code page $codepage:"
  tests/windows-server/window_test.sh build/windows "$bridge" build/dev || status=1
  echo "Installer under wine, code page $codepage:"
  shot=""
  [ -n "$screenshot" ] && [ "$codepage" = 1251 ] && shot=$screenshot
  (unset WINEPREFIX && BASEKEEP_BRIDGE=$bridge tests/packaging/windows_installer_test.sh build/windows $shot) || status=1
done
exit "$status"
