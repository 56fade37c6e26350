#!/usr/bin/env bash
# Installs the package on this machine and checks what it gives root and the
# operators, members of group firebird:
#  - the modes and owners of all it installs: nobody but root may write a
#    folder that holds a program or a link to a library, and each backup.ini
#    is root:firebird 0664;
#  - a member can add, rename or replace nothing beside the programs;
#  - a member still saves the settings, in place: Basekeep backs up and
#    Basekeep3 restores a database pair as that member, driven from inside
#    (operator_driver.cpp, from their desktop entries), and basekeep-cli runs
#    its nightly cron line; root saving the settings keeps the file shared;
#  - the maintainer scripts follow no link: whatever is planted in place of
#    backup.ini, configure and the Firebird server's trigger leave it and
#    what it leads to alone;
#  - remove keeps the settings the operators saved, purge removes them and
#    nothing a link leads to.
# Purges the package and removes the member and the test folders however it ends.
#   install_test.sh PACKAGE.deb OPERATOR-DRIVER.so
# Run as root, with the local server running and SYSDBA's password the tool's
# (scripts/test.sh leaves it so). A basekeep that an earlier run of this test
# left installed is purged first; one installed otherwise makes it refuse.
set -euo pipefail

deb=$(realpath "$1")
driver=$(realpath "$2")
operator=bkoperator
work=/var/lib/basekeep-install-test
password=tinsewort
opt=/opt/basekeep
programs=(Basekeep Basekeep3 basekeep-cli)
inis=("$opt/Basekeep/backup.ini" "$opt/Basekeep3/backup.ini" "$opt/basekeep-cli/backup.ini")
postinst=/var/lib/dpkg/info/basekeep.postinst

installed() { dpkg-query -W -f='${Status}' basekeep 2>/dev/null | grep -q "install ok installed"; }

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

cleanup() {
  set +e
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq basekeep >/dev/null 2>&1
  userdel -r "$operator" >/dev/null 2>&1
  rm -rf "$work"
}

if installed; then
  if [ ! -d "$work" ]; then
    echo "install_test: basekeep is installed already; this test installs and removes it itself" >&2
    exit 2
  fi
  echo "install_test: purging what an earlier run left"
  cleanup
fi
trap cleanup EXIT

# One line a name, never following a link: kind, mode, owner, inode, target.
describe() { stat -c '%F %a %U:%G %i %h %N' -- "$@"; }
# Everything under the program folders, with each plain file's checksum.
snapshot() {
  find "$opt" -printf '%p %y %m %u:%g %i %l\n' | sort
  find "$opt" -type f -exec sha256sum {} + | sort
}

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
echo "-- what the package holds (dpkg -c)"
dpkg-deb -c "$deb" | awk '{ line = $1 " " $2 " " substr($6, 2); if (NF > 6) line = line " " $7 " " $8; print line }'
echo "-- what is installed (stat)"
mapfile -t paths < <(dpkg-query -L basekeep | grep -v '^/\.$')
paths+=("${inis[@]}")
stat -c '%A %U:%G %N' -- "${paths[@]}" | sort -k3
writable=$(find "${paths[@]}" -maxdepth 0 ! -type l ! -name backup.ini \( ! -user root -o -perm /022 \) -print)
check "nothing installed but backup.ini may be written by anyone but root" test -z "$writable"
for program in "${programs[@]}"; do
  check "$program's folder is root:root 755" test "$(stat -c '%U:%G %a' "$opt/$program")" = "root:root 755"
  check "$program's backup.ini is a plain file, root:firebird 664" \
    test "$(stat -c '%F %U:%G %a' "$opt/$program/backup.ini")" = "regular empty file root:firebird 664"
done

echo "== a member of group firebird changes nothing beside the programs"
id "$operator" >/dev/null 2>&1 || useradd -m -G firebird "$operator"
install -d -o firebird -g firebird -m 0770 "$work" "$work/db" "$work/backup" "$work/root-backup"
install -m 0755 /bin/true "$work/evil.so"
before=$(snapshot)
attempts=(
  "rename Basekeep's executable|mv $opt/Basekeep/Basekeep $opt/Basekeep/Basekeep.old"
  "replace basekeep-cli's executable|cp $work/evil.so $opt/basekeep-cli/basekeep-cli.new && mv -f $opt/basekeep-cli/basekeep-cli.new $opt/basekeep-cli/basekeep-cli"
  "write into Basekeep3's executable|cp $work/evil.so $opt/Basekeep3/Basekeep3"
  "put libfbclient.so.2 beside Basekeep|cp $work/evil.so $opt/Basekeep/libfbclient.so.2"
  "link libfbclient.so.2 beside basekeep-cli|ln -s $work/evil.so $opt/basekeep-cli/libfbclient.so.2"
  "re-point Basekeep3's libfbclient.so.2|ln -sfn $work/evil.so $opt/Basekeep3/libfbclient.so.2"
  "move Basekeep3's libfbclient.so.2 aside|mv $opt/Basekeep3/libfbclient.so.2 $opt/Basekeep3/libfbclient.so.2.old"
  "add a Qt plugin folder beside Basekeep|mkdir $opt/Basekeep/platforms"
  "add a Qt plugin folder beside Basekeep3|mkdir -p $opt/Basekeep3/platforms"
  "turn Basekeep's backup.ini into a link|ln -sf /etc/shadow $opt/Basekeep/backup.ini"
  "replace Basekeep3's backup.ini|cp /dev/null $opt/Basekeep3/backup.ini.new && mv -f $opt/Basekeep3/backup.ini.new $opt/Basekeep3/backup.ini"
  "remove basekeep-cli's backup.ini|rm -f $opt/basekeep-cli/backup.ini"
  "change the mode of Basekeep's backup.ini|chmod 0666 $opt/Basekeep/backup.ini"
)
for attempt in "${attempts[@]}"; do
  check "a member cannot ${attempt%%|*}" \
    bash -c '! runuser -u "$1" -- sh -c "$2" 2>/dev/null' _ "$operator" "${attempt#*|}"
done
check "the program folders are as they were" test "$before" = "$(snapshot)"

echo "== databases"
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

# Runs a program as a user the way the desktop starts it: the entry's Exec
# line, without a terminal, from the user's home.
start_from_entry() {
  local user=$1 entry=$2 drive=$3
  local exec_line
  exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$entry" | sed 's/ %[fFuUdDnNickvm]//g')
  echo "Exec=$exec_line"
  (cd / && timeout 180 runuser -u "$user" -- env QT_QPA_PLATFORM=offscreen LD_PRELOAD="$driver" \
    BASEKEEP_DRIVE="$drive" sh -c "cd && exec $exec_line" 2>&1) | grep -E '^(box|date|driver|window):' || true
}

# The settings file is still the one the package made, written in place.
shared_in_place() { test "$(stat -c '%F %U:%G %a %i %h' "$1")" = "regular file root:firebird 664 $2 1"; }

echo "== backup with Basekeep, as the member"
ini=$opt/Basekeep/backup.ini
inode=$(stat -c %i "$ini")
output=$(start_from_entry "$operator" org.basekeep.Basekeep.desktop "backup|$work/db|$work/backup")
echo "$output"
check "the backup reports success" grep -qx "box: Выполнено: Резервное копирование успешно завершено." <<<"$output"
check "two backup files" test "$(find "$work/backup" -name '*.FBK' | wc -l)" = 2
cat "$ini"
check "Basekeep saved the database folder" grep -qx "db_path=$work/db" "$ini"
check "Basekeep saved the backup folder" grep -qx "backup_path=$work/backup" "$ini"
check "Basekeep's backup.ini was written in place: root:firebird 664" shared_in_place "$ini" "$inode"

echo "== restore with Basekeep3, as the member"
for db in CBASE GBASE; do
  echo "INSERT INTO ITEMS VALUES (2, 'after the backup'); COMMIT;" |
    isql-fb -q -bail -user SYSDBA -password "$password" "localhost:$work/db/$db.FDB"
done
ini=$opt/Basekeep3/backup.ini
inode=$(stat -c %i "$ini")
output=$(start_from_entry "$operator" org.basekeep.Basekeep3.desktop "restore|$work/backup|$work/db")
echo "$output"
check "the restore reports success" grep -qx "box: Выполнено: Восстановление успешно завершено." <<<"$output"
for db in CBASE GBASE; do
  check "$db holds the backed-up row only" test "$(rows $db)" = 1
done
cat "$ini"
check "Basekeep3 saved both folders" grep -qx "backup_path=$work/backup" "$ini"
check "Basekeep3's backup.ini was written in place: root:firebird 664" shared_in_place "$ini" "$inode"

echo "== nightly backup with basekeep-cli, as its cron line runs it"
ini=$opt/basekeep-cli/backup.ini
inode=$(stat -c %i "$ini")
# The member sets the folders by hand, as with an editor that writes in place.
runuser -u "$operator" -- sh -c 'printf "[main]\ndb_path=%s\nbackup_path=%s\n" "$1/db" "$1/backup" >"$2"' _ "$work" "$ini"
check "the member wrote basekeep-cli's backup.ini in place" shared_in_place "$ini" "$inode"
nightly=$(grep -E '^[0-9]' /usr/share/doc/basekeep/examples/basekeep-backup.cron | cut -d' ' -f7-)
echo "$nightly"
status=0
(cd / && runuser -u "$operator" -- env PATH=/usr/bin:/bin sh -c "$nightly") || status=$?
check "backup, verify and prune succeed" test "$status" = 0
check "two sets are listed" test "$(runuser -u "$operator" -- basekeep-cli list | wc -l)" = 2
check "prune keeps one" runuser -u "$operator" -- basekeep-cli prune --keep 1
check "one set is left" test "$(find "$work/backup" -name '*.FBK' | wc -l)" = 2
# The database folder's lock file stays once made; nothing else may.
check "nothing is left beside the databases" \
  test "$(ls -A "$work/db" | grep -vx '.basekeep-databases.lock' | tr '\n' ' ')" = "CBASE.FDB GBASE.FDB "

echo "== root saves the settings"
ini=$opt/Basekeep/backup.ini
output=$(start_from_entry root org.basekeep.Basekeep.desktop "backup|$work/db|$work/root-backup")
echo "$output"
check "root's backup reports success" grep -qx "box: Выполнено: Резервное копирование успешно завершено." <<<"$output"
check "root saved the backup folder" grep -qx "backup_path=$work/root-backup" "$ini"
check "Basekeep's backup.ini is still a plain file of one name, root:firebird 664" \
  test "$(stat -c '%F %U:%G %a %h' "$ini")" = "regular file root:firebird 664 1"

echo "== configure and the server's trigger leave alone what is planted in place of backup.ini"
secret=$work/secret
printf 'root only\n' >"$secret"
chmod 0600 "$secret"
saved=$work/saved
mkdir -p "$saved"
for program in "${programs[@]}"; do cp "$opt/$program/backup.ini" "$saved/$program.ini"; done
# Members may add no name in the program folders, so root plants what a
# member might have left while an earlier version let the group write them.
plant_link() { ln -s "$secret" "$1"; }
plant_second_name() { ln "$secret" "$1" 2>/dev/null; }
plant_folder() { mkdir "$1"; }
plant_pipe() { mkfifo "$1"; }
for kind in link second_name folder pipe; do
  rm -f "${inis[@]}"
  if ! "plant_$kind" "${inis[0]}"; then
    echo "skipped: a $kind (this file system refuses it)"
    continue
  fi
  for ini in "${inis[@]:1}"; do "plant_$kind" "$ini"; done
  planted=$(describe "${inis[@]}"; readlink "$opt/Basekeep/backup.ini" || true)
  target=$(describe "$secret"; cat "$secret")
  for run in configure "triggered /usr/sbin/fbguard"; do
    status=0
    # shellcheck disable=SC2086 # the trigger's name is the script's second argument
    messages=$(timeout 60 "$postinst" $run 2>&1 >/dev/null) || status=$?
    echo "$messages"
    check "postinst $run with a $kind as backup.ini succeeds" test "$status" = 0
    for program in "${programs[@]}"; do
      check "postinst $run names $program's planted backup.ini" grep -q "$opt/$program/backup.ini is .*left alone" <<<"$messages"
    done
    check "postinst $run leaves each planted $kind as it was" \
      test "$planted" = "$(describe "${inis[@]}"; readlink "$opt/Basekeep/backup.ini" || true)"
    check "postinst $run leaves the root-only file as it was" test "$target" = "$(describe "$secret"; cat "$secret")"
    check "the root-only file is still root:root 600" test "$(stat -c '%U:%G %a' "$secret")" = "root:root 600"
  done
  rm -rf -- "${inis[@]}"
done
for program in "${programs[@]}"; do
  install -m 0664 -o root -g firebird "$saved/$program.ini" "$opt/$program/backup.ini.new"
  mv -T "$opt/$program/backup.ini.new" "$opt/$program/backup.ini"
done

echo "== configure closes folders an earlier version opened, and removes what members left there"
chgrp firebird "$opt/Basekeep" "$opt/Basekeep3"
chmod 2775 "$opt/Basekeep" "$opt/Basekeep3"
install -o "$operator" -g firebird -m 0755 "$work/evil.so" "$opt/Basekeep/libfbclient.so.2"
install -d -o "$operator" -g firebird "$opt/Basekeep3/platforms"
chown "$operator" "$opt/Basekeep3/backup.ini"
messages=$("$postinst" configure 2>&1 >/dev/null)
echo "$messages"
for program in Basekeep Basekeep3; do
  check "$program's folder is root:root 755 again" test "$(stat -c '%U:%G %a' "$opt/$program")" = "root:root 755"
done
check "the member's libfbclient.so.2 beside Basekeep is gone" test ! -e "$opt/Basekeep/libfbclient.so.2"
check "the member's plugin folder beside Basekeep3 is gone" test ! -e "$opt/Basekeep3/platforms"
check "Basekeep3's backup.ini is root's again, and kept" \
  test "$(stat -c '%U:%G %a' "$opt/Basekeep3/backup.ini")" = "root:firebird 664"
check "Basekeep3's settings are kept" cmp -s "$saved/Basekeep3.ini" "$opt/Basekeep3/backup.ini"

echo "== remove keeps the saved settings; purge removes them, and nothing a link leads to"
: >"$opt/basekeep-cli/backup.ini"
rm "$opt/Basekeep3/backup.ini"
ln -s "$secret" "$opt/Basekeep3/backup.ini"
target=$(describe "$secret"; cat "$secret")
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq basekeep >/dev/null
echo "left after remove: $(find "$opt" | tr '\n' ' ')"
check "remove keeps the settings Basekeep saved" cmp -s "$saved/Basekeep.ini" "$opt/Basekeep/backup.ini"
check "remove leaves a link in place of backup.ini alone" test -L "$opt/Basekeep3/backup.ini"
check "remove takes an empty backup.ini" test ! -e "$opt/basekeep-cli/backup.ini"
check "remove takes the programs" test ! -e "$opt/Basekeep/Basekeep"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq basekeep >/dev/null
check "purge removes every program folder" test ! -e "$opt"
check "purge leaves the file a link led to as it was" test "$target" = "$(describe "$secret"; cat "$secret")"

echo "== $failures failed"
[ "$failures" = 0 ]
