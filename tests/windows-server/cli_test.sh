#!/usr/bin/env bash
# basekeep-cli.exe under wine against the real local Firebird server, through
# the fbclient.dll bridge of tests/windows-bridge, in folders with Cyrillic
# names: backup, list, verify --quick, verify, restore (rows counted), copy,
# prune and status, with the journal where Windows keeps it; a server error
# that names a Cyrillic path; a restore ended half-way by TerminateProcess
# and the next run that recovers the database; a set of the Linux program
# restored by the Windows one and the other way round; and a backup by a user
# who may not write the database folder, beside which a restore is refused.
#   cli_test.sh WINDOWS-BUILD BRIDGE-FOLDER LINUX-CLI
# Run by scripts/test-windows.sh once per code page, with WINEPREFIX, LC_ALL
# and BASEKEEP_CODE_PAGE set, while the server runs with SYSDBA's password
# tinsewort.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/windows-server/common.sh

build=$(realpath "$1")
bridge=$(realpath "$2")
linux_cli=$(realpath "$3")
codepage=${BASEKEEP_CODE_PAGE:-1252}

work=$(mktemp -d /tmp/basekeep-winserver.XXXXXX)
chmod 0755 "$work"
operator=basekeep-winop
operator_prefix="$work/operator-prefix"
# A command as the operator, in his own wine prefix. setpriv rather than
# runuser, which a job in the background stops for the terminal's sake.
as_operator() {
  setpriv --reuid="$operator" --regid="$(id -g "$operator")" --init-groups \
    env WINEPREFIX="$operator_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    HOME="$(getent passwd "$operator" | cut -d: -f6)" LC_ALL="$LC_ALL" ISC_USER=SYSDBA ISC_PASSWORD=tinsewort \
    BASEKEEP_LOCK_WAIT="${BASEKEEP_LOCK_WAIT:-60}" "$@" </dev/null
}
cleanup() {
  [ -d "$work/operator-prefix" ] && as_operator wineserver -k 2>/dev/null
  [ -n "${stopped:-}" ] && kill -CONT $stopped 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The processes of this test's own runs of command (the folder's name is
# its own), to stop and let go on again.
runs_of() { pgrep -f "basekeep-cli\\.exe $1 .*${work##*/}" | tr '\n' ' '; }
stopped=""

# basekeep-cli.exe from a copy of its deployed folder with the bridge beside
# it; stdout and stderr to $work/out and $work/err (UTF-8, without the
# carriage returns of the console), the exit code to $code.
cp -r "$build/basekeep-cli" "$work/cli"
cp "$bridge/fbclient.dll" "$work/cli/fbclient.dll"
export ISC_USER=SYSDBA ISC_PASSWORD=tinsewort
code=0
cli() {
  code=0
  (cd "$work/cli" && timeout -k 10 300 wine basekeep-cli.exe "$@") >"$work/out.raw" 2>"$work/err.raw" || code=$?
  tr -d '\r' <"$work/out.raw" >"$work/out"
  tr -d '\r' <"$work/err.raw" >"$work/err"
}
show() { cat "$work/out" "$work/err"; }

site="$work/Сайт $codepage"
db="$site/Базы данных"
bk="$site/Копии"
make_site "$site" 20000 7000
options=(--db-path "$(winpath "$db")" --backup-path "$(winpath "$bk")")
# The same folders in basekeep-cli's backup.ini, for verify, which takes the
# database folder from there only: in the ANSI code page where it holds
# Cyrillic letters, else in UTF-8 after a byte order mark.
ini=$(printf '[main]\r\ndb_path=%s\r\nbackup_path=%s\r\n' "$(winpath "$db")" "$(winpath "$bk")")
if [ "$codepage" = 1251 ]; then
  iconv -f UTF-8 -t CP1251 <<<"$ini" >"$work/cli/backup.ini"
else
  printf '\xef\xbb\xbf%s\n' "$ini" >"$work/cli/backup.ini"
fi

echo "== the bridge"
probe=$( (cd "$bridge" && timeout -k 10 120 wine fbprobe.exe fbclient.dll SYSDBA tinsewort stats "$(winpath "$db/CBASE.FDB")") 2>&1 | tr -d '\r')
echo "$probe" | head -n 4
check "the probe loads the bridge as fbclient.dll" grep -qF "loaded fbclient.dll as $(winpath "$bridge/fbclient.dll")" <<<"$probe"
check "the server names the database by the Windows path it was sent" \
  grep -qF "Database \"$(winpath "$db/CBASE.FDB")\"" <<<"$probe"

echo "== backup, list, verify, restore, copy, prune, status"
cli backup "${options[@]}"
show
check "backup ends with 0" test "$code" = 0
check "backup makes a set with its checksum file" \
  test "$(sets_in "$bk")" = 1 -a "$(find "$bk" -name '*.sha256' | wc -l)" = 1
check "the log shows the server's lines with Windows paths only" \
  eval 'grep -qF "gbak:readied database $(winpath "$db/CBASE.FDB") for backup" "$work/out" && ! grep -q "/tmp/" "$work/out"'
stamp=$(find "$bk" -name 'CBASE_*.FBK' -printf '%f\n' | sed 's/^CBASE_\(.*\)\.FBK$/\1/')

cli list --backup-path "$(winpath "$bk")"
show
check "list ends with 0 and shows the set" eval 'test "$code" = 0 && test "$(grep -c . "$work/out")" = 1'

cli verify --quick --latest --backup-path "$(winpath "$bk")"
show
check "verify --quick ends with 0" test "$code" = 0

cli verify --latest
show
check "verify ends with 0" test "$code" = 0
for database in CBASE GBASE; do
  check "verify finishes $database" grep -qF "Проверка резервной копии базы $database.FDB закончена." "$work/out"
done
check "verify records the verified set" grep -q "^$stamp " "$bk/.basekeep-verified"

cli status
show
check "status ends with 0 and reports the verified set in one line" \
  eval 'test "$code" = 0 && test "$(grep -c . "$work/out")" = 1 && grep -q "^BASEKEEP OK" "$work/out"'

remove_rows "$db/CBASE.FDB" 100
remove_rows "$db/GBASE.FDB" 50
cli restore --latest "${options[@]}"
show
check "restore ends with 0" test "$code" = 0
check "restore brings CBASE's rows back" test "$(rows "$db/CBASE.FDB")" = 20000
check "restore brings GBASE's rows back" test "$(rows "$db/GBASE.FDB")" = 7000
check "restore leaves only the databases in their folder" \
  test "$(cd "$db" && ls -A | grep -v '^\.basekeep-databases\.lock$' | tr '\n' ' ')" = "CBASE.FDB GBASE.FDB "

copy="$site/Вторая копия"
mkdir "$copy"
cli copy --latest --to "$(winpath "$copy")" --backup-path "$(winpath "$bk")"
show
check "copy ends with 0 and puts the set there" \
  eval 'test "$code" = 0 && test "$(sets_in "$copy")" = 1 && cmp -s "$bk/CBASE_$stamp.FBK" "$copy/CBASE_$stamp.FBK"'

sleep 1
cli backup "${options[@]}"
check "a second backup ends with 0" test "$code" = 0
cli prune --keep 1 --backup-path "$(winpath "$bk")"
show
check "prune --keep 1 ends with 0 and keeps the newest set only" \
  eval 'test "$code" = 0 && test "$(sets_in "$bk")" = 1 && test ! -e "$bk/CBASE_$stamp.FBK"'

journal=$(find "$WINEPREFIX/drive_c/users" -path '*AppData*' -name journal.log -path '*basekeep-cli*' | head -n 1)
echo "journal: $journal"
check "the journal is in the user's local application data" test -n "$journal"
check "the journal holds the runs" eval 'grep -q "restore of" "$journal" && grep -q "backup" "$journal"'

echo "== a server error that names a Cyrillic path"
# The server (user firebird) may not open the file: its error names the
# database by the path it was sent, which must reach the output as it was.
chmod 0000 "$db/GBASE.FDB"
cli backup "${options[@]}"
chmod 0660 "$db/GBASE.FDB"
show
check "the backup fails with 1" test "$code" = 1
check "the error names $(winpath "$db/GBASE.FDB") as it is" \
  grep -qF "for file \"$(winpath "$db/GBASE.FDB")\"" "$work/out" "$work/err"

echo "== a restore ended half-way, then the next one"
# Stopped the moment the server begins the new database, so that
# TerminateProcess ends it half-way whatever the machine's speed.
remove_rows "$db/CBASE.FDB" 10
(cd "$work/cli" && timeout -k 10 300 wine basekeep-cli.exe restore --latest "${options[@]}" >"$work/killed" 2>&1) &
restore=$!
ended=0
for _ in $(seq 1 3000); do
  if [ -n "$(find "$db" -name 'CBASE.FDB?*' 2>/dev/null)" ]; then
    stopped=$(runs_of restore)
    kill -STOP $stopped
    # The only basekeep-cli.exe in this test's wine prefix.
    timeout 60 wine taskkill /F /IM basekeep-cli.exe >/dev/null 2>&1 && ended=1
    kill -CONT $stopped 2>/dev/null
    stopped=""
    break
  fi
  kill -0 "$restore" 2>/dev/null || break
  sleep 0.02
done
wait "$restore"
tr -d '\r' <"$work/killed"
check "the restore was ended by TerminateProcess while the server restored" test "$ended" = 1
check "GBASE was never begun" test "$(rows "$db/GBASE.FDB")" = 7000
# The server finishes what it was asked for whoever has gone; the next run
# comes later.
sleep 5
cli restore --latest "${options[@]}"
show
check "the next restore ends with 0" test "$code" = 0
check "it brings CBASE's rows back" test "$(rows "$db/CBASE.FDB")" = 20000
check "and leaves only the databases in their folder" \
  test "$(cd "$db" && ls -A | grep -v '^\.basekeep-databases\.lock$' | tr '\n' ' ')" = "CBASE.FDB GBASE.FDB "

echo "== sets of the Linux program on Windows, and the other way round"
linux="$work/Линукс"
make_site "$linux" 3000 2000
# The Linux program works only in folders whose parents nobody else may change.
chmod 0755 "$linux"
linux_cli_run() { (cd "$work" && "$linux_cli" "$@" --db-path "$linux/Базы данных" --backup-path "$linux/Копии" >"$work/linux.out" 2>&1); }
linux_cli_run backup
check "the Linux program backs up" test "$?" = 0
# Both programs restore the Linux set from the same state, so that their
# logs can be laid side by side.
remove_rows "$linux/Базы данных/GBASE.FDB" 5
linux_cli_run restore --latest
check "the Linux program restores its set" test "$?" = 0
cp "$work/linux.out" "$work/linux-restore.log"
remove_rows "$linux/Базы данных/GBASE.FDB" 5
cli restore --latest --db-path "$(winpath "$linux/Базы данных")" --backup-path "$(winpath "$linux/Копии")"
show
check "the Windows program restores the Linux set" \
  eval 'test "$code" = 0 && test "$(rows "$linux/Базы данных/GBASE.FDB")" = 2000'
# The two logs line by line, each with its times and the site's folder (the
# server's own paths) taken out.
diff -u <(same_lines "$work/linux-restore.log" "$linux") <(same_lines "$work/out" "$linux") >"$work/restore-logs.diff"
check "the Windows restore's log is the Linux one's, line by line" test ! -s "$work/restore-logs.diff"
cat "$work/restore-logs.diff"
sleep 1
cli backup --db-path "$(winpath "$linux/Базы данных")" --backup-path "$(winpath "$linux/Копии")"
check "the Windows program backs up beside the Linux set" test "$code" = 0
remove_rows "$linux/Базы данных/CBASE.FDB" 7
linux_cli_run restore --latest
status=$?
cat "$work/linux.out"
check "the Linux program restores the Windows set" \
  eval 'test "$status" = 0 && test "$(rows "$linux/Базы данных/CBASE.FDB")" = 3000'

echo "== a backup by a user who may not write the database folder"
# The operator's own wine prefix, with the folder of locks the installer
# makes. Each wine prefix keeps its file locks to itself, so the restore
# beside the backup runs in the same one, as the same user: on Windows the
# lock is the same for every user.
id "$operator" >/dev/null 2>&1 || useradd -m -G firebird "$operator"
guarded="$work/Охрана"
make_site "$guarded" 20000 1000
# The databases' folder as a product's installer leaves it: the server's,
# which its group may read but not write.
chown firebird:firebird "$guarded/Базы данных"
chmod 0750 "$guarded/Базы данных"
# The backup folder as operators share it: its group may change what is in
# it, the server's backup files too, as an inherited "Modify" gives them on
# Windows. Without that, the operator could not flush the server's files
# (Windows flushes a file only through a handle that may write it).
chgrp firebird "$guarded/Копии"
chmod 0770 "$guarded/Копии"
setfacl -d -m g:firebird:rwx "$guarded/Копии"
install -d -o "$operator" -m 0700 "$operator_prefix"
check "the operator may not create files in the database folder" \
  as_operator sh -c "! touch '$guarded/Базы данных/probe' 2>/dev/null"
operator_cli() {
  as_operator sh -c 'cd "$1" && shift && exec timeout -k 10 300 wine basekeep-cli.exe "$@"' sh "$work/cli" "$@" \
    --db-path "$(winpath "$guarded/Базы данных")" --backup-path "$(winpath "$guarded/Копии")"
}
as_operator timeout 300 wineboot --init >/dev/null 2>&1
operator_locks="$operator_prefix/drive_c/ProgramData/Basekeep/locks"
as_operator mkdir -p "$operator_locks"
chmod -R a+rX "$work/cli"
operator_cli backup >"$work/operator" 2>&1 &
backup=$!
# Stopped while the server writes its backup file, the backup holds the
# database folder: a restore of that folder is refused at once.
refused=0
for _ in $(seq 1 3000); do
  if [ -n "$(find "$guarded/Копии" -name 'CBASE_*.FBK' 2>/dev/null)" ]; then
    stopped=$(runs_of backup)
    kill -STOP $stopped
    BASEKEEP_LOCK_WAIT=0 operator_cli restore --latest >"$work/beside" 2>&1
    kill -CONT $stopped
    stopped=""
    tr -d '\r' <"$work/beside"
    grep -qF "Another run holds the database folder" "$work/beside" && refused=1
    break
  fi
  kill -0 "$backup" 2>/dev/null || break
  sleep 0.02
done
wait "$backup"
operator_status=$?
tr -d '\r' <"$work/operator"
check "the operator's backup ends with 0" test "$operator_status" = 0
check "it makes a set" test "$(sets_in "$guarded/Копии")" = 1
check "a restore beside it is refused while it holds the folder" test "$refused" = 1
check "the lock file is in the folder of locks, none in the database folder" \
  eval 'test -n "$(ls -A "$operator_locks")" && test "$(ls -A "$guarded/Базы данных" | tr "\n" " ")" = "CBASE.FDB GBASE.FDB "'
check "the databases are as they were" test "$(rows "$guarded/Базы данных/CBASE.FDB")" = 20000

verdict
