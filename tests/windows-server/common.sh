# What the tests of the Windows programs against the real server share
# (cli_test.sh, window_test.sh): the checks, Windows names of the build
# host's paths, the databases and sites, and logs made comparable. Sourced,
# with LC_ALL set, while the server runs with SYSDBA's password tinsewort.
# The databases are made as the integration tests make theirs
# (tests/support/fbtools.cpp): one table T of numbered rows.

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
# The test's last words, and its exit code.
verdict() {
  echo
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "real-server checks passed"
}

# The Windows name of a path on the build host: wine's drive Z: is its root.
winpath() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

isql() { isql-fb -q -bail -user SYSDBA -password tinsewort "$@"; }
create_database() { # PATH ROWS TAG
  isql <<EOF
CREATE DATABASE 'localhost:$1' PAGE_SIZE 8192;
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < $2) DO BEGIN
INSERT INTO T VALUES (:I, '$3 ' || :I); I = I + 1; END END^
SET TERM ;^
COMMIT;
EOF
}
rows() { isql "localhost:$1" <<<"SELECT 'ROWS=' || COUNT(*) FROM T;" 2>/dev/null | sed -n 's/.*ROWS=\([0-9]*\).*/\1/p'; }
remove_rows() { isql "localhost:$1" <<<"DELETE FROM T WHERE ID >= $2; COMMIT;"; }

# A site: a database folder with both databases and a backup folder, which
# the server (user firebird) may write.
make_site() { # FOLDER CBASE-ROWS GBASE-ROWS
  mkdir -p "$1/Базы данных" "$1/Копии"
  chmod 0777 "$1" "$1/Базы данных" "$1/Копии"
  create_database "$1/Базы данных/CBASE.FDB" "$2" CBASE
  create_database "$1/Базы данных/GBASE.FDB" "$3" GBASE
}
sets_in() { find "$1" -maxdepth 1 -name 'CBASE_*.FBK' | wc -l; }

# A program's log, made comparable with the other system's: its times, and
# the site's folder (the server's own paths) in either spelling, taken out,
# and Windows separators made Unix ones.
#   same_lines LOG SITE
same_lines() {
  WINDOWS_SITE=$(winpath "$2") UNIX_SITE=$2 perl -pe '
    s/^\[[^]]*\] /[time] /; s/\Q$ENV{WINDOWS_SITE}\E/SITE/g; s/\Q$ENV{UNIX_SITE}\E/SITE/g; tr{\\}{/}' "$1"
}
