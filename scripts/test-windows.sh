#!/usr/bin/env bash
# Builds the Windows platform layer and its tests with mingw-w64 and runs
# them under wine, in a wine prefix made for this run and removed after it:
# once under code page 1251 and once under code page 1252.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
# Wine takes the ANSI code page from the locale's name, and the encoding of
# file names from the locale itself, so a Russian one must exist in full.
locale -a | grep -qix 'ru_RU.utf8' || localedef -i ru_RU -c -f UTF-8 ru_RU.UTF-8

cmake --preset windows >/dev/null
cmake --build build/windows

work=$(mktemp -d /tmp/basekeep-wine.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Console programs only: no display is needed, and none is used if one is set.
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

status=0
for run in "1251 ru_RU.UTF-8" "1252 C.UTF-8"; do
  read -r codepage locale <<<"$run"
  echo "Windows platform tests under wine, code page $codepage:"
  env LC_ALL="$locale" BASEKEEP_CODE_PAGE="$codepage" \
    timeout 300 wine build/windows/tests/platform_tests.exe --gtest_brief=1 || status=1
done
exit "$status"
