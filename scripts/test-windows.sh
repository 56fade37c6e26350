#!/usr/bin/env bash
# Builds Basekeep for Windows (scripts/build-windows.sh: Qt for Windows the
# first time, then the programs, the tests and the installer) and runs the
# tests as Windows programs under wine, once under code page 1251 and once
# under code page 1252: the platform layer's tests, the unit tests and the
# window's tests (offscreen, against the stand-in client library built as
# fbclient.dll), in a wine prefix made for the run and removed after it; then
# the installer's test, in a fresh prefix of its own each time.
#   scripts/test-windows.sh [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
screenshot=${1:-}

scripts/build-windows.sh
# Wine takes the ANSI code page from the locale's name, and the encoding of
# file names from the locale itself, so a Russian one must exist in full.
locale -a | grep -qix 'ru_RU.utf8' || localedef -i ru_RU -c -f UTF-8 ru_RU.UTF-8

work=$(mktemp -d /tmp/basekeep-wine.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No display is needed, and none is used if one is set: the window's tests
# run on Qt's offscreen platform.
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! timeout 300 wineboot --init >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  echo "wineboot could not make a wine prefix" >&2
  exit 1
fi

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
  echo "Installer under wine, code page $codepage:"
  shot=""
  [ -n "$screenshot" ] && [ "$codepage" = 1251 ] && shot=$screenshot
  (unset WINEPREFIX && tests/packaging/windows_installer_test.sh build/windows $shot) || status=1
done
exit "$status"
