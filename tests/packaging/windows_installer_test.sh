#!/usr/bin/env bash
# Installs Basekeep with its Windows installer into a fresh wine prefix,
# silently, and checks what it put where: the files of each program folder
# (tests/packaging/windows-expected-files.txt), the rights on the folders and
# the backup.ini files, the Start-menu entries and the uninstall entry, and
# the folder of the site's credentials, made anew where someone made one
# before the install. Starts
# the installed programs: basekeep-cli for its version and a usage error,
# Basekeep in a virtual X display, where its window must show, and saves a
# picture of it. Installs again with the nightly backup (/NIGHTLY=HH:MM):
# the task it registers, and, where BASEKEEP_BRIDGE names the folder of the
# fbclient.dll bridge to the real server, the task's command lines run
# through it. Last uninstalls silently: only the backup.ini files, the
# credentials folder and the folder of locks stay, and the task is gone.
#   windows_installer_test.sh BUILD-FOLDER [SCREENSHOT.png]
# Run by scripts/test-windows.sh, with LC_ALL and BASEKEEP_CODE_PAGE set for
# the code page under test, while the server runs with SYSDBA's password
# tinsewort.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=$(realpath "$1")
screenshot=${2:-}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup=$build/basekeep-setup-$version.exe

work=$(mktemp -d /tmp/basekeep-installer.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
display_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

# A display of its own for the window; the installer and the console
# program need none.
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
display_pid=$!
export DISPLAY=":$n"

if ! timeout 300 wineboot --init >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  echo "wineboot could not make a wine prefix" >&2
  exit 1
fi
wineserver -w

drive_c=$WINEPREFIX/drive_c
programs="$drive_c/Program Files/Basekeep"

# A Firebird server as its installer registers it, with the stand-in client
# library in its bin folder: Basekeep finds it through the registry, and the
# installer copies it beside Basekeep3.
firebird="$drive_c/Program Files/Firebird/Firebird_3_0"
mkdir -p "$firebird/bin"
cp "$build/fakes/fbclient.dll" "$firebird/bin/fbclient.dll"
wine reg add 'HKLM\SOFTWARE\Firebird Project\Firebird Server\Instances' /v DefaultInstance /t REG_SZ \
  /d 'C:\Program Files\Firebird\Firebird_3_0\' /f >/dev/null 2>&1
wineserver -w

# Someone made the credentials folder before the install, with a file in it
# for the administrator to fill in. Wine reports every folder's owner as the
# wine user, so this is also what an earlier install's folder looks like
# here: the case of one Administrators own is not reached under wine.
credentials="$drive_c/ProgramData/Basekeep"
mkdir "$credentials"
printf 'ISC_USER=planted\r\nISC_PASSWORD=planted\r\n' >"$credentials/credentials"

echo "== silent install ($(basename "$setup"))"
status=0
timeout 300 wine "$setup" /S || status=$?
wineserver -w
check "the installer ends with 0" test "$status" = 0

(cd "$programs" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
LC_ALL=C sort tests/packaging/windows-expected-files.txt >"$work/expected"
check "it installs exactly the expected files" diff -u "$work/expected" "$work/installed"
check "Basekeep3 has the server's client library" cmp -s "$programs/Basekeep3/fbclient.dll" "$build/fakes/fbclient.dll"
for program in Basekeep Basekeep3 basekeep-cli; do
  check "$program's backup.ini is empty" test ! -s "$programs/$program/backup.ini"
done
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Basekeep"
for program in Basekeep Basekeep3; do
  check "the Start menu starts $program" test -f "$menu/$program.lnk"
done
check "the credentials folder someone made first is moved aside whole" \
  grep -q ISC_USER=planted "$drive_c/ProgramData/Basekeep.untrusted-"*/credentials
check "the installer makes the credentials folder anew" test -d "$credentials" -a ! -L "$credentials"
check "the new credentials folder holds only the folder of locks" test "$(ls -A "$credentials")" = locks
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Basekeep'
check "the uninstall entry names the uninstaller" \
  grep -qi 'uninstall.exe' <<<"$(wine reg query "$uninstall_key" /v UninstallString 2>/dev/null)"

echo "== rights"
probe() { { wine "$build/acl_probe.exe" "$@" 2>/dev/null || true; } | tr -d '\r'; }
base='C:\Program Files\Basekeep'
# Wine keeps no access list on a file on some file systems; what the
# installer grants can be read back only where it keeps the probe's own.
: >"$drive_c/scratch.ini"
probe --grant-users 'C:\scratch.ini' >/dev/null
keeps_lists=0
grep -q ': users-may-change ' <<<"$(probe 'C:\scratch.ini')" && keeps_lists=1
[ "$keeps_lists" = 1 ] || echo "SKIPPED: this wine keeps no access lists on files; Users' right to backup.ini is not checked"
for program in Basekeep Basekeep3 basekeep-cli; do
  rights=$(probe "$base\\$program\\backup.ini" "$base\\$program" "$base\\$program\\$program.exe")
  echo "$rights"
  [ "$keeps_lists" = 0 ] ||
    check "Users may change $program's backup.ini" grep -q '\\backup.ini: users-may-change ' <<<"$rights"
  check "Users may not change $program's folder" grep -q "\\\\$program: users-may-not-change " <<<"$rights"
  check "Users may not change $program.exe" grep -q "\\\\$program.exe: users-may-not-change " <<<"$rights"
done

# Wine makes the list up from the POSIX mode that the installer's list
# turned into; a real system reads back the list itself.
rights=$(probe 'C:\ProgramData\Basekeep')
echo "$rights"
check "Users may not change the credentials folder" grep -q 'Basekeep: users-may-not-change ' <<<"$rights"

echo "== basekeep-cli"
cli="$programs/basekeep-cli/basekeep-cli.exe"
output=$(timeout 120 wine "$cli" --version 2>&1 | tr -d '\r') && status=0 || status=$?
echo "$output"
check "--version ends with 0" test "$status" = 0
check "--version names the version" grep -qF "$version" <<<"$output"
timeout 120 wine "$cli" --no-such-option >"$work/usage" 2>&1 && status=0 || status=$?
check "a usage error ends with 2" test "$status" = 2

echo "== Basekeep's window"
title="Работа с базами данных"
(cd "$programs/Basekeep" && timeout 300 wine ./Basekeep.exe >"$work/basekeep.log" 2>&1 &)
shown=0
for _ in $(seq 1 120); do
  if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then
    shown=1
    break
  fi
  sleep 1
done
check "Basekeep shows its window \"$title\"" test "$shown" = 1
if [ "$shown" = 1 ] && [ -n "$screenshot" ]; then
  sleep 3  # until the first paint is done
  id=$(xwininfo -root -tree | grep -F "\"$title\"" | awk '{ print $1 }' | head -n 1)
  xwd -silent -id "$id" | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
  echo "picture of the window: $screenshot"
fi
wineserver -k 2>/dev/null || true

echo "== the nightly backup"
tasks="$drive_c/windows/system32/tasks"
task="$tasks/Basekeep nightly backup"
for time in 24:00 7:00 12:60 ab:cd; do
  status=0
  timeout 300 wine "$setup" /S "/NIGHTLY=$time" || status=$?
  check "/NIGHTLY=$time is no time of day: the installer ends with 2" test "$status" = 2
done
check "and registers no task" test ! -e "$task"
status=0
timeout 300 wine "$setup" /S /NIGHTLY=03:15 || status=$?
wineserver -w
check "/NIGHTLY=03:15 installs with 0" test "$status" = 0
check "the Task Scheduler has the task" test -f "$task"
# Wine's Task Scheduler keeps neither the triggers nor the actions of a
# task it is given; the file it was registered from is read instead.
definition=$(iconv -f UTF-16 -t UTF-8 "$programs/basekeep-cli/nightly-backup.xml" | tr -d '\r')
echo "$definition"
check "the task starts every day at 03:15" \
  grep -qzF $'<StartBoundary>2000-01-01T03:15:00</StartBoundary>\n      <Enabled>true</Enabled>\n      <ScheduleByDay>\n        <DaysInterval>1</DaysInterval>' <<<"$definition"
check "the task runs as SYSTEM" grep -qF '<UserId>S-1-5-18</UserId>' <<<"$definition"
arguments=$(sed -n 's|.*<Arguments>\(.*\)</Arguments>.*|\1|p' <<<"$definition" | sed 's/&amp;/\&/g')
check "the task backs up, then verifies the new set, then keeps seven sets, each only after the one before" \
  test "$arguments" = '/d /c .\basekeep-cli.exe backup && .\basekeep-cli.exe verify --latest && .\basekeep-cli.exe prune --keep 7'
check "in basekeep-cli's folder" grep -qF '<WorkingDirectory>C:\Program Files\Basekeep\basekeep-cli</WorkingDirectory>' <<<"$definition"
if [ -n "${BASEKEEP_BRIDGE:-}" ]; then
  # The task's command lines, through the bridge to the real server, with
  # the site's folders in basekeep-cli's backup.ini. The credentials come
  # from the environment: wine reports the wine user as every file's owner,
  # so the credentials file is not trusted here.
  site="$work/site"
  mkdir -p "$site/db" "$site/bk"
  # The server's own user makes the databases there: it must pass the work
  # folder, which mktemp made for root alone.
  chmod 0711 "$work"
  chmod 0777 "$site" "$site/db" "$site/bk"
  for database in CBASE GBASE; do
    isql-fb -q -bail -user SYSDBA -password tinsewort <<EOF
CREATE DATABASE 'localhost:$site/db/$database.FDB' PAGE_SIZE 8192;
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY);
INSERT INTO T VALUES (1);
COMMIT;
EOF
  done
  cp "$BASEKEEP_BRIDGE/fbclient.dll" "$programs/basekeep-cli/fbclient.dll"
  printf '[main]\r\ndb_path=Z:%s\r\nbackup_path=Z:%s\r\n' "${site//\//\\}\\db" "${site//\//\\}\\bk" \
    >"$programs/basekeep-cli/backup.ini"
  nightly() {
    status=0
    # shellcheck disable=SC2086 # the task's arguments, as the Task Scheduler splits them
    (cd "$programs/basekeep-cli" && ISC_USER=SYSDBA ISC_PASSWORD=tinsewort timeout -k 10 600 wine cmd.exe $arguments) \
      >"$work/nightly.log" 2>&1 || status=$?
    tr -d '\r' <"$work/nightly.log" | tail -n 20
  }
  fbks() { find "$site/bk" -name '*.FBK' | wc -l; }
  before=0
  nightly
  # Now and then wine's cmd fails to start a program it has just started
  # (its "not recognized" error, 9009, seen by Unix as 49), an odd time in
  # some ten runs. Command lines that are wrong fail the same way again.
  if [ "$status" = 49 ] && grep -qa 'batch' "$work/nightly.log"; then
    echo "-- wine's cmd could not start one of the programs; the command lines run once more"
    before=$(fbks)
    nightly
  fi
  check "the task's command lines end with 0" test "$status" = 0
  check "they back up through the real server" test "$(fbks)" = $((before + 2))
  check "they verify the new set" test -s "$site/bk/.basekeep-verified"
  rm "$programs/basekeep-cli/fbclient.dll"
fi

echo "== silent uninstall"
printf '[main]\r\ndb_path=C:\\db\r\n' >"$programs/Basekeep/backup.ini"
timeout 300 wine "$programs/uninstall.exe" /S || true
# The uninstaller runs from a copy of itself and returns at once.
sleep 2
wineserver -w
left=$(cd "$programs" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
check "only the backup.ini files stay" \
  test "$left" = "Basekeep/backup.ini Basekeep3/backup.ini basekeep-cli/backup.ini "
check "the operator's settings stay as they were" grep -q 'db_path=C:\\db' "$programs/Basekeep/backup.ini"
check "the Start-menu entries are gone" test ! -e "$menu"
check "the credentials folder stays" test -d "$credentials"
check "the folder of locks stays" test -d "$credentials/locks"
check "the nightly task is gone" test ! -e "$task"

echo
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installer checks passed"
