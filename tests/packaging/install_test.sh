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
#  - the maintainer scripts follow no link and open no pipe: whatever is
#    planted in place of backup.ini, configure and the Firebird server's
#    trigger replace it by a plain file of one name and leave what it leads
#    to alone;
#  - an upgrade from the layout earlier versions left (group firebird could
#    write the program folders) keeps only the package's files and a plain
#    backup.ini, and Basekeep started by root then reaches nothing a member
#    left there (a second name of backup.ini as qt.conf, a plugin folder);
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
# A site's layout: the shared folders of group firebird under a folder that
# only root changes, so that no member can swap one of them for their own.
install -d -o root -g root -m 0755 "$work"
install -d -o firebird -g firebird -m 0770 "$work/db" "$work/backup" "$work/root-backup"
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

echo "== configure and the server's trigger replace what is planted in place of backup.ini, and nothing it leads to"
secret=$work/secret
printf 'root only\n' >"$secret"
chmod 0600 "$secret"
saved=$work/saved
mkdir -p "$saved"
for program in "${programs[@]}"; do cp "$opt/$program/backup.ini" "$saved/$program.ini"; done
# Members may add no name in the program folders, so root plants what a
# member might have left while an earlier version let the group write them.
# Each plant is given the backup.ini to replace and its program.
plant_link() { ln -s "$secret" "$1"; }
plant_second_name() { ln "$secret" "$1" 2>/dev/null; }
plant_folder() { mkdir "$1" && install -m 0644 "$work/evil.so" "$1/evil.so"; }
plant_pipe() { mkfifo "$1"; }
# The shared file itself with a second name elsewhere: its text is the settings.
plant_shared_second_name() {
  install -m 0664 -o root -g firebird "$saved/$2.ini" "$1" && ln "$1" "$work/$2.second"
}
# What each backup.ini then holds: the text of the shared file only.
kept_text() { if [ "$1" = shared_second_name ]; then cat "$saved/$2.ini"; fi; }
# The root-only file as it is, but for the names it has, which go with the plants.
root_only() { stat -c '%F %a %U:%G %i' -- "$secret"; cat "$secret"; }
# Kind, owner, group, mode and names of a file, empty or not.
shape() { stat -c '%F %U:%G %a %h' -- "$1" | sed 's/^regular empty file/regular file/'; }
# The text of a plain file; never opens a pipe that a failed step left.
text_of() { if [ -f "$1" ] && [ ! -L "$1" ]; then cat -- "$1"; else echo "(not a plain file)"; fi; }
for kind in link second_name folder pipe shared_second_name; do
  for run in configure "triggered /usr/sbin/fbguard"; do
    rm -rf -- "${inis[@]}" "$work"/*.second
    if ! "plant_$kind" "${inis[0]}" "${programs[0]}"; then
      echo "skipped: a $kind (this file system refuses it)"
      continue 2
    fi
    for i in 1 2; do "plant_$kind" "${inis[$i]}" "${programs[$i]}"; done
    target=$(root_only)
    status=0
    # shellcheck disable=SC2086 # the trigger's name is the script's second argument
    messages=$(timeout 60 "$postinst" $run 2>&1 >/dev/null) || status=$?
    echo "$messages"
    check "postinst $run with a $kind as backup.ini succeeds" test "$status" = 0
    for program in "${programs[@]}"; do
      ini=$opt/$program/backup.ini
      check "postinst $run names $program's planted backup.ini" grep -q "^basekeep: $ini is .*; replaced by" <<<"$messages"
      check "postinst $run leaves $program a backup.ini of one name, root:firebird 664, in place of a $kind" \
        test "$(shape "$ini")" = "regular file root:firebird 664 1"
      check "$program's new backup.ini holds $(if [ "$kind" = shared_second_name ]; then echo its text; else echo nothing; fi)" \
        test "$(text_of "$ini")" = "$(kept_text "$kind" "$program")"
    done
    check "postinst $run leaves the root-only file as it was" test "$target" = "$(root_only)"
    check "the root-only file is still root:root 600" test "$(stat -c '%U:%G %a' "$secret")" = "root:root 600"
  done
done
rm -f "$work"/*.second
for program in "${programs[@]}"; do
  install -m 0664 -o root -g firebird "$saved/$program.ini" "$opt/$program/backup.ini.new"
  mv -T "$opt/$program/backup.ini.new" "$opt/$program/backup.ini"
done

echo "== an upgrade from the earlier layout keeps only the package's files and a plain backup.ini"
home=$(getent passwd "$operator" | cut -d: -f6)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# Root starts Basekeep as a window, offscreen, and every file name each of
# its threads passes to the system is recorded (a file a thread, so that no
# call is split). The driver, told nothing to do, ends the program as soon as
# its event loop runs: by then Qt has read any qt.conf and loaded its
# platform plugin. A window that shows a message box first never gets there
# and is ended after SECONDS.
#   trace_root_window FOLDER SECONDS
trace_root_window() {
  rm -rf "$1"
  mkdir "$1"
  (cd / && strace -ff -qq -e trace=%file -o "$1/thread" timeout "$2" \
    env QT_QPA_PLATFORM=offscreen QT_DEBUG_PLUGINS=1 LD_PRELOAD="$driver" BASEKEEP_DRIVE=nothing /usr/bin/Basekeep \
    >"$1.out" 2>&1) || true
  grep -E '^(box|driver):|loaded library' "$1.out" || true
}
# The member's plugin opened: a call on its path that did not fail.
loads_the_members_plugin() { cat "$1"/thread.* | grep -F "$home/plugins/platforms/libqoffscreen.so" | grep -qv ' = -1 '; }
# Nothing of the member's reached: neither their folder, nor a qt.conf or a
# plugin folder beside Basekeep that is there.
reaches_nothing_of_the_member() {
  ! cat "$1"/thread.* | grep -F "$home/" &&
    ! cat "$1"/thread.* | grep -E "\"$opt/Basekeep/(qt\.conf|platforms)" | grep -v ' = -1 ENOENT'
}

# The layout earlier versions left: each folder root:firebird 2775.
for program in "${programs[@]}"; do
  chgrp firebird "$opt/$program"
  chmod 2775 "$opt/$program"
done
# What a member of the group could then leave there, as that member: Qt's
# own offscreen plugin, copied, stands for a plugin of theirs.
runuser -u "$operator" -- sh -c 'mkdir -p ~/plugins/platforms && cp "$1" ~/plugins/platforms/' _ \
  "/usr/lib/$multiarch/qt6/plugins/platforms/libqoffscreen.so"
plants=(
  "a second name of Basekeep's backup.ini, as qt.conf, naming the member's plugin folder|
   ln $opt/Basekeep/backup.ini $opt/Basekeep/qt.conf &&
   printf '[main]\ndb_path=$work/db\n[Paths]\nPlugins=$home/plugins\n' >$opt/Basekeep/backup.ini"
  "a library beside Basekeep|cp $work/evil.so $opt/Basekeep/libfbclient.so.2"
  "a link to the member's plugins beside Basekeep|ln -s $home/plugins/platforms $opt/Basekeep/platforms"
  "a plugin folder beside Basekeep3|mkdir $opt/Basekeep3/platforms && cp $work/evil.so $opt/Basekeep3/platforms/"
  "a pipe beside Basekeep3|mkfifo $opt/Basekeep3/qt.conf"
  "a backup.ini of their own beside Basekeep3|mv $opt/Basekeep3/backup.ini $opt/Basekeep3/settings.old &&
   printf '[main]\nbackup_path=$work/backup\n' >$opt/Basekeep3/backup.ini && chmod 0664 $opt/Basekeep3/backup.ini"
  "a pipe in place of basekeep-cli's backup.ini|rm $opt/basekeep-cli/backup.ini && mkfifo $opt/basekeep-cli/backup.ini"
)
for plant in "${plants[@]}"; do
  check "a member could leave ${plant%%|*}" runuser -u "$operator" -- sh -c "${plant#*|}"
done
members_text=$(cat "$opt/Basekeep/backup.ini")
own_text=$(cat "$opt/Basekeep3/backup.ini")
check "qt.conf is root's, as a second name of backup.ini" test "$(stat -c '%U %h' "$opt/Basekeep/qt.conf")" = "root 2"
echo "-- before the upgrade: $(find "$opt" -mindepth 2 -printf '%P (%y %u) ' | tr '\n' '?')"
trace_root_window "$work/before.trace" 20
check "the trace sees what it is for: before the upgrade, Basekeep started by root loads the member's plugin" \
  loads_the_members_plugin "$work/before.trace"

status=0
messages=$(DEBIAN_FRONTEND=noninteractive timeout 300 dpkg -i "$deb" 2>&1 >/dev/null) || status=$?
echo "$messages"
check "the upgrade succeeds" test "$status" = 0
check "the package is installed" installed
echo "-- after the upgrade: $(find "$opt" -mindepth 2 -printf '%P (%y %u) ' | tr '\n' '?')"
for program in "${programs[@]}"; do
  expected=$( (dpkg-query -L basekeep | sed -n "s|^$opt/$program/\([^/]*\)\$|\1|p"; echo backup.ini) | sort)
  check "$program's folder holds only the package's files and backup.ini" \
    test "$(find "$opt/$program" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)" = "$expected"
  check "$program's folder is root:root 755 again" test "$(stat -c '%U:%G %a' "$opt/$program")" = "root:root 755"
  check "$program's backup.ini is a plain file of one name, root:firebird 664" \
    test "$(shape "$opt/$program/backup.ini")" = "regular file root:firebird 664 1"
done
check "Basekeep's settings, once under two names, are kept" \
  test "$(text_of "$opt/Basekeep/backup.ini")" = "$members_text"
check "Basekeep3's settings, the member's own file, are kept" \
  test "$(text_of "$opt/Basekeep3/backup.ini")" = "$own_text"
check "basekeep-cli's backup.ini, a pipe, became an empty file" \
  test "$(stat -c %F "$opt/basekeep-cli/backup.ini")" = "regular empty file"
trace_root_window "$work/after.trace" 120
check "after the upgrade, Basekeep started by root reaches nothing of the member's" \
  reaches_nothing_of_the_member "$work/after.trace"
check "and it still loads a platform plugin, the system's" \
  grep -q "\"/usr/lib/$multiarch/qt6/plugins/platforms/libqoffscreen.so\", O_RDONLY|O_CLOEXEC) = [0-9]" \
  "$work/after.trace"/thread.*
for program in "${programs[@]}"; do
  install -m 0664 -o root -g firebird "$saved/$program.ini" "$opt/$program/backup.ini.new"
  mv -T "$opt/$program/backup.ini.new" "$opt/$program/backup.ini"
done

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
