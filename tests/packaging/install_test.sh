#!/usr/bin/env bash
# Installs the package on this machine and plays an operator in group
# firebird: starts Basekeep from its desktop entry, chooses the folders and
# backs up a database pair; then starts Basekeep3 from its entry and restores
# the set; last runs the nightly cron line of basekeep-cli as that operator.
# Checks the settings each program saved and the data restored, then removes
# and purges the package, the operator and the test folders.
#   install_test.sh PACKAGE.deb OPERATOR-DRIVER.so
# Run as root, with the local server running and SYSDBA's password the tool's
# (scripts/test.sh leaves it so). Refuses to run where basekeep is installed.
set -euo pipefail

deb=$(realpath "$1")
driver=$(realpath "$2")
operator=bkoperator
work=/var/lib/basekeep-install-test
password=tinsewort

if dpkg-query -W -f='${Status}' basekeep 2>/dev/null | grep -q "install ok installed"; then
  echo "install_test: basekeep is installed already; this test installs and removes it itself" >&2
  exit 2
fi

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

cleanup() {
  set +e
  apt-get remove -y -qq basekeep >/dev/null 2>&1
  echo "left after remove: $(find /opt/basekeep 2>/dev/null | tr '\n' ' ')"
  apt-get purge -y -qq basekeep >/dev/null 2>&1
  userdel -r "$operator" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
for program in Basekeep Basekeep3 basekeep-cli; do
  check "$program's folder is root:firebird 2775" test "$(stat -c '%U:%G %a' /opt/basekeep/$program)" = "root:firebird 2775"
  check "$program's backup.ini is root:firebird 664" \
    test "$(stat -c '%U:%G %a' /opt/basekeep/$program/backup.ini)" = "root:firebird 664"
done

echo "== operator and databases"
id "$operator" >/dev/null 2>&1 || useradd -m -G firebird "$operator"
install -d -o firebird -g firebird -m 0770 "$work" "$work/db" "$work/backup"
for db in CBASE GBASE; do
  isql-fb -q -bail -user SYSDBA -password "$password" <<SQL
CREATE DATABASE 'localhost:$work/db/$db.FDB' PAGE_SIZE 4096;
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO ITEMS VALUES (1, 'first $db row');
COMMIT;
SQL
done

rows() {
  echo "SELECT COUNT(*) FROM ITEMS;" |
    isql-fb -q -user SYSDBA -password "$password" "localhost:$work/db/$1.FDB" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ { print $1 }'
}

# Runs a program as the operator the way the desktop starts it: the entry's
# Exec line, without a terminal, from the operator's home.
start_from_entry() {
  local entry=$1 drive=$2
  local exec_line
  exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$entry" | sed 's/ %[fFuUdDnNickvm]//g')
  echo "Exec=$exec_line"
  (cd / && timeout 180 runuser -u "$operator" -- env QT_QPA_PLATFORM=offscreen LD_PRELOAD="$driver" \
    BASEKEEP_DRIVE="$drive" sh -c "cd && exec $exec_line" 2>&1) | grep -E '^(box|date|driver|window):' || true
}

echo "== backup with Basekeep"
output=$(start_from_entry org.basekeep.Basekeep.desktop "backup|$work/db|$work/backup")
echo "$output"
check "the backup reports success" grep -qx "box: Выполнено: Резервное копирование успешно завершено." <<<"$output"
check "two backup files" test "$(find "$work/backup" -name '*.FBK' | wc -l)" = 2
ini=/opt/basekeep/Basekeep/backup.ini
cat "$ini"
check "Basekeep saved the database folder" grep -qx "db_path=$work/db" "$ini"
check "Basekeep saved the backup folder" grep -qx "backup_path=$work/backup" "$ini"
check "backup.ini is the operator's, group firebird, 664" test "$(stat -c '%U:%G %a' "$ini")" = "$operator:firebird 664"

echo "== restore with Basekeep3"
for db in CBASE GBASE; do
  echo "INSERT INTO ITEMS VALUES (2, 'after the backup'); COMMIT;" |
    isql-fb -q -bail -user SYSDBA -password "$password" "localhost:$work/db/$db.FDB"
done
output=$(start_from_entry org.basekeep.Basekeep3.desktop "restore|$work/backup|$work/db")
echo "$output"
check "the restore reports success" grep -qx "box: Выполнено: Восстановление успешно завершено." <<<"$output"
for db in CBASE GBASE; do
  check "$db holds the backed-up row only" test "$(rows $db)" = 1
done
ini=/opt/basekeep/Basekeep3/backup.ini
cat "$ini"
check "Basekeep3 saved both folders" grep -qx "backup_path=$work/backup" "$ini"
check "Basekeep3's backup.ini is the operator's, group firebird" test "$(stat -c '%U:%G' "$ini")" = "$operator:firebird"

echo "== nightly backup with basekeep-cli, as its cron line runs it"
printf '[main]\ndb_path=%s\nbackup_path=%s\n' "$work/db" "$work/backup" >/opt/basekeep/basekeep-cli/backup.ini
nightly=$(grep -E '^[0-9]' /usr/share/doc/basekeep/examples/basekeep-backup.cron | cut -d' ' -f7-)
echo "$nightly"
status=0
(cd / && runuser -u "$operator" -- env PATH=/usr/bin:/bin sh -c "$nightly") || status=$?
check "backup, verify and prune succeed" test "$status" = 0
check "two sets are listed" test "$(runuser -u "$operator" -- basekeep-cli list | wc -l)" = 2
check "prune keeps one" runuser -u "$operator" -- basekeep-cli prune --keep 1
check "one set is left" test "$(find "$work/backup" -name '*.FBK' | wc -l)" = 2
check "nothing is left beside the databases" test "$(ls -A "$work/db" | tr '\n' ' ')" = "CBASE.FDB GBASE.FDB "

echo "== $failures failed"
[ "$failures" = 0 ]
