#!/usr/bin/env bash
# The window against the real local Firebird server, as a Linux program and
# as a Windows one under wine (through the fbclient.dll bridge of
# tests/windows-bridge), in folders with Cyrillic names: Basekeep backs up a
# site and Basekeep3 restores the last set there, each driven from inside by
# the operator's driver (tests/packaging/operator_driver.cpp, loaded as Qt's
# generic plugin) on Qt's offscreen platform. The Windows programs' message
# boxes and run logs must be the Linux ones', line by line, once the times,
# the set's stamp and the site's folder (the server's own paths) are taken
# out; the rows are counted after each restore.
#   window_test.sh WINDOWS-BUILD BRIDGE-FOLDER LINUX-BUILD
# Run by scripts/test-windows.sh once per code page, with WINEPREFIX, LC_ALL
# and BASEKEEP_CODE_PAGE set, while the server runs with SYSDBA's password
# tinsewort. Each build holds its programs in Basekeep/ and Basekeep3/ and
# the driver in driver-plugins/generic/ (the Windows one the offscreen
# platform in driver-plugins/platforms/ as well).
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/windows-server/common.sh

windows=$(realpath "$1")
bridge=$(realpath "$2")
linux=$(realpath "$3")
codepage=${BASEKEEP_CODE_PAGE:-1252}

work=$(mktemp -d /tmp/basekeep-winwindow.XXXXXX)
# The Linux programs work only in folders whose parents nobody else may change.
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT

# Copies of the programs, each of which keeps its backup.ini beside it, with
# the driver's plugin folders beside them where Qt looks for its plugins:
# the Windows ones with the bridge beside them as fbclient.dll, Basekeep3 on
# Linux with its link to the client library.
mkdir "$work/linux" "$work/windows"
cp -a "$linux/Basekeep" "$linux/Basekeep3" "$work/linux/"
cp -r "$windows/Basekeep" "$windows/Basekeep3" "$work/windows/"
for program in Basekeep Basekeep3; do
  rm -f "$work/windows/$program/backup.ini" "$work/linux/$program/backup.ini"
  cp -r "$linux/driver-plugins/." "$work/linux/$program/"
  cp -r "$windows/driver-plugins/." "$work/windows/$program/"
  cp "$bridge/fbclient.dll" "$work/windows/$program/fbclient.dll"
done
# Both log in as the command line program's test does; the Linux journal
# goes to the test's folder.
export ISC_USER=SYSDBA ISC_PASSWORD=tinsewort XDG_DATA_HOME="$work/data"

# Runs a program of the window offscreen with the driver doing WHAT; the
# driver's lines (its boxes and the run's log) go to $work/NAME, the rest of
# what the program wrote to $work/NAME.all, the exit code to $code. Qt's
# options are arguments: wine hands no QT_ variable on to a Windows program.
#   drive linux|windows PROGRAM WHAT NAME
code=0
drive() {
  local system=$1 program=$2 what=$3 name=$4 run
  code=0
  if [ "$system" = linux ]; then run=("./$program"); else run=(wine "$program.exe"); fi
  (cd "$work/$system/$program" && BASEKEEP_DRIVE="$what" timeout -k 10 300 \
    "${run[@]}" -platform offscreen -plugin operatordriver) >"$work/$name.raw" 2>&1 || code=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.all"
  grep -E '^(box|date|driver|log): ' "$work/$name.all" >"$work/$name"
  grep -vE '^log: gbak:' "$work/$name"
  [ "$code" = 0 ] || { echo "-- $program ended with $code:"; tail -n 30 "$work/$name.all"; }
}
# The stamp of the newest set in a backup folder.
newest_stamp() { find "$1" -maxdepth 1 -name '*.sha256' -printf '%T@ %f\n' | sort -n | tail -n 1 | sed 's/^[^ ]* //; s/\.sha256$//'; }
# The boxes and the run's log of two runs, line by line, without the times,
# the stamp and the site's folder.
#   same_runs LINUX-NAME WINDOWS-NAME STAMP
same_runs() {
  comparable() { grep -E '^(box|log): ' "$work/$1" | sed 's/^log: //' | same_lines /dev/stdin "$site" | sed "s/$2/STAMP/g"; }
  diff -u <(comparable "$1" "$3") <(comparable "$2" "$3") >"$work/$2.diff"
}

site="$work/Окно $codepage"
db="$site/Базы данных"
bk="$site/Копии"
make_site "$site" 3000 2000
chmod 0755 "$site"

echo "== backup with Basekeep, on Linux and on Windows"
drive linux Basekeep "backup|$db|$bk" linux-backup
check "the Linux backup ends with 0 and reports success" \
  eval 'test "$code" = 0 && grep -qx "box: Выполнено: Резервное копирование успешно завершено." "$work/linux-backup"'
check "it makes a set" test "$(sets_in "$bk")" = 1
linux_stamp=$(newest_stamp "$bk")
# A set a second later has a stamp of its own.
sleep 1
drive windows Basekeep "backup|$(winpath "$db")|$(winpath "$bk")" windows-backup
check "the Windows backup ends with 0 and reports success" \
  eval 'test "$code" = 0 && grep -qx "box: Выполнено: Резервное копирование успешно завершено." "$work/windows-backup"'
check "it makes a set beside the Linux one" test "$(sets_in "$bk")" = 2
windows_stamp=$(newest_stamp "$bk")
check "the Windows log names the databases by their Windows paths only" \
  eval 'grep -qF "log: gbak:readied database $(winpath "$db/CBASE.FDB") for backup" "$work/windows-backup" &&
        ! grep -q "/tmp/" "$work/windows-backup"'
# Each log with its own set's stamp taken out.
sed -i "s/$linux_stamp/$windows_stamp/g" "$work/linux-backup"
check "the Windows backup's boxes and log are the Linux ones', line by line" \
  same_runs linux-backup windows-backup "$windows_stamp"
cat "$work/windows-backup.diff"

echo "== restore of the newest set with Basekeep3, on Linux and on Windows"
# Both restore the Windows program's set from the same state.
remove_rows "$db/CBASE.FDB" 100
remove_rows "$db/GBASE.FDB" 50
drive linux Basekeep3 "restore|$bk|$db" linux-restore
check "the Linux restore ends with 0 and reports success" \
  eval 'test "$code" = 0 && grep -qx "box: Выполнено: Восстановление успешно завершено." "$work/linux-restore"'
check "it restores the Windows set" grep -qF "log: gbak:opened file $bk/CBASE_$windows_stamp.FBK" "$work/linux-restore"
check "it brings CBASE's rows back" test "$(rows "$db/CBASE.FDB")" = 3000
check "it brings GBASE's rows back" test "$(rows "$db/GBASE.FDB")" = 2000
remove_rows "$db/CBASE.FDB" 100
remove_rows "$db/GBASE.FDB" 50
drive windows Basekeep3 "restore|$(winpath "$bk")|$(winpath "$db")" windows-restore
check "the Windows restore ends with 0 and reports success" \
  eval 'test "$code" = 0 && grep -qx "box: Выполнено: Восстановление успешно завершено." "$work/windows-restore"'
check "it brings CBASE's rows back" test "$(rows "$db/CBASE.FDB")" = 3000
check "it brings GBASE's rows back" test "$(rows "$db/GBASE.FDB")" = 2000
check "it leaves only the databases in their folder" \
  test "$(cd "$db" && ls -A | grep -v '^\.basekeep-databases\.lock$' | tr '\n' ' ')" = "CBASE.FDB GBASE.FDB "
check "the Windows restore's boxes and log are the Linux ones', line by line" \
  same_runs linux-restore windows-restore "$windows_stamp"
cat "$work/windows-restore.diff"

verdict
