#!/usr/bin/env bash
# The archive's figures against the real local server and restic: NIGHTS
# nights of a database of ROWS rows that each night gets new rows and updates
# of its recent ones; each night a backup and an archive of the new set into
# a local repository. Prints the repository's size against that of the plain
# sets, the time of archive against that of the backup, and the time of a
# restore from the repository against one from the backup folder. Prints
# figures only; it never passes or fails on time.
#
#   bench/archive_bench.sh [BASEKEEP_CLI]      (as root; server running with
#                                               the tool's password)
set -euo pipefail

cli=${1:-build/release/basekeep-cli/basekeep-cli}
cli=$(readlink -f "$cli")
nights=${NIGHTS:-30}
rows=${ROWS:-400000}
append=${APPEND:-2000}
update=${UPDATE:-4000}
work=${WORK:-/var/lib/basekeep-bench/archive}

export ISC_USER=SYSDBA ISC_PASSWORD=tinsewort
export BASEKEEP_ARCHIVE_PASSWORD=bench-archive-password
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache

rm -rf "$work"
mkdir -p "$work"/{db,bk,data,cache}
chown firebird:firebird "$work/db" "$work/bk"
ini=$work/backup.ini
printf '[main]\ndb_path=%s\nbackup_path=%s\n' "$work/db" "$work/bk" >"$ini"
sql() { isql-fb -q "localhost:$work/db/$1" -user SYSDBA -password tinsewort; }

# A table of rows much like a product's: an id, a date, a sum, some text.
isql-fb -q -user SYSDBA -password tinsewort <<EOF
CREATE DATABASE 'localhost:$work/db/CBASE.FDB' PAGE_SIZE 8192;
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, D TIMESTAMP, S NUMERIC(15,2), NOTE VARCHAR(60));
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  WHILE (I < $rows) DO BEGIN
    INSERT INTO T VALUES (:I, DATEADD(:I SECOND TO TIMESTAMP '2026-01-01 00:00:00'), MOD(:I * 7919, 100000) / 100.0,
                          'row ' || :I || ' of a product''s table, with some text');
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
EOF
isql-fb -q -user SYSDBA -password tinsewort <<EOF
CREATE DATABASE 'localhost:$work/db/GBASE.FDB' PAGE_SIZE 8192;
CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(60));
INSERT INTO G VALUES (1, 'settings');
COMMIT;
EOF

"$cli" archive init --repo "$work/repo" >/dev/null
now() { date +%s.%N; }
# Arithmetic on fractions, printed with the given format.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
backup_total=0
archive_total=0
next=$rows
for night in $(seq 1 "$nights"); do
  # The day's work: new rows, and updates of the newest ones.
  sql CBASE.FDB <<EOF >/dev/null
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = $next; BEGIN
  WHILE (I < $next + $append) DO BEGIN
    INSERT INTO T VALUES (:I, CURRENT_TIMESTAMP, MOD(:I * 7919, 100000) / 100.0, 'row ' || :I || ' of night $night');
    I = I + 1;
  END
END^
SET TERM ;^
UPDATE T SET S = S + 1, NOTE = 'changed on night $night' WHERE ID >= $((next + append - update));
COMMIT;
EOF
  next=$((next + append))
  sleep 1
  t0=$(now)
  "$cli" --ini "$ini" backup >/dev/null
  t1=$(now)
  "$cli" --ini "$ini" archive --repo "$work/repo" --latest >/dev/null
  t2=$(now)
  backup_total=$(calc %.6f "$backup_total + $t1 - $t0")
  archive_total=$(calc %.6f "$archive_total + $t2 - $t1")
done

sets=$(du -sb "$work/bk" --exclude='.basekeep*' | cut -f1)
repo=$(du -sb "$work/repo" | cut -f1)
one=$(stat -c %s "$work"/bk/*.FBK | awk -v n="$nights" '{ s += $1 } END { printf "%d", s / n }')
echo "nights: $nights, rows at the end: $next, one set: $(calc %.1f "$one / 1048576") MB"
echo "$nights plain sets: $(calc %.1f "$sets / 1048576") MB"
echo "repository with $nights sets: $(calc %.1f "$repo / 1048576") MB"
echo "backup, mean of $nights nights: $(calc %.2f "$backup_total / $nights") s"
echo "archive, mean of $nights nights: $(calc %.2f "$archive_total / $nights") s"

# Restores of the newest set: from the backup folder, and from the
# repository into a backup folder that does not hold it.
latest=$(ls "$work"/bk/CBASE_*.FBK | tail -n 1 | sed 's/.*CBASE_\(.*\)\.FBK/\1/')
t0=$(now)
"$cli" --ini "$ini" restore --latest >/dev/null
t1=$(now)
mkdir -p "$work/empty" && chown firebird:firebird "$work/empty"
"$cli" --ini "$ini" restore --backup-path "$work/empty" --from-repo "$work/repo" --latest >/dev/null
t2=$(now)
echo "restore from the backup folder: $(calc %.2f "$t1 - $t0") s"
echo "restore from the repository: $(calc %.2f "$t2 - $t1") s (set $latest)"
