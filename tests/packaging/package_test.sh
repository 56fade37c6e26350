#!/usr/bin/env bash
# Builds the Debian package and checks it: the files it installs and their
# modes and owners, its control fields and maintainer scripts, the desktop
# entries, icons and metainfo (with their validators), lintian with no
# errors, and how much of the machine the nightly unit may reach. Then installs
# it and plays root, an operator and a hostile member of group firebird
# (install_test.sh, which needs the local server with the tool's password).
set -euo pipefail
cd "$(dirname "$0")/../.."

deb=$(scripts/package.sh | tail -n 1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
dpkg-deb -e "$deb" "$tmp/control"

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

echo "== $(basename "$deb")"
echo "-- dpkg -c: mode owner path [-> target]"
dpkg-deb -c "$deb" | awk '{ line = $1 " " $2 " " substr($6, 2); if (NF > 6) line = line " " $7 " " $8; print line }'
# Files and links only; "mode owner path [-> target]", as in expected-files.txt.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { line = $1 " " $2 " " substr($6, 2); if (NF > 6) line = line " " $7 " " $8; print line }' \
  >"$tmp/files"
sed "s|@MULTIARCH@|$(dpkg-architecture -qDEB_HOST_MULTIARCH)|" tests/packaging/expected-files.txt >"$tmp/expected"
check "the package installs exactly the expected files" diff -u "$tmp/expected" "$tmp/files"
# Only root may write a folder that holds a program or a link to a library.
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }' >"$tmp/folders"
check "every folder is root's, drwxr-xr-x" test ! -s "$tmp/folders"

field() { dpkg-deb -f "$deb" "$1"; }
check "it is named basekeep" test "$(field Package)" = basekeep
depends=$(field Depends)
echo "Depends: $depends"
# The client library and the SVG icon engine are loaded at run time; the
# rest comes from the binaries, so Qt Widgets proves that shlibdeps ran.
for package in libfbclient2 libqt6svg6 libqt6widgets6; do
  check "it depends on $package" grep -qE "(^|, )$package( |,|$)" <<<"$depends"
done
check "it recommends the Firebird server, and restic for the archive" \
  test "$(field Recommends)" = "firebird3.0-server, restic"
for script in postinst prerm postrm; do
  check "$script is an executable shell script" sh -n "$tmp/control/$script"
  check "$script is executable" test -x "$tmp/control/$script"
done
check "a new Firebird server reruns the set-up" grep -qx "interest-noawait /usr/sbin/fbguard" "$tmp/control/triggers"

echo "== desktop entries, icons, metainfo"
apps=$tmp/root/usr/share/applications
check "desktop entries valid" desktop-file-validate "$apps"/*.desktop
icons=()
for entry in "$apps"/*.desktop; do
  name=$(basename "$entry")
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  check "$name starts a program the package links into /usr/bin" test -L "$tmp/root/usr/bin/$program"
  icons+=("$(sed -n 's/^Icon=//p' "$entry")")
done
for icon in $(printf '%s\n' "${icons[@]}" | sort -u); do
  check "icon $icon is in the scalable theme" test -f "$tmp/root/usr/share/icons/hicolor/scalable/apps/$icon.svg"
  for size in 16 32 48 128; do
    png=$tmp/root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
    # The PNG header holds width and height as 4-byte big-endian numbers.
    check "icon $icon at $size is a $size x $size PNG" \
      test "$(od -An -tu1 -j12 -N12 "$png" 2>/dev/null | tr -s ' ')" = " 73 72 68 82 0 0 0 $size 0 0 0 $size"
  done
done
metainfo=$tmp/root/usr/share/metainfo
check "metainfo valid" appstreamcli validate --no-net "$metainfo"/*.xml
for launchable in $(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo"/*.xml); do
  check "the metainfo launches $launchable, which the package has" test -f "$apps/$launchable"
done

echo "== lintian"
check "lintian finds no errors" lintian --fail-on error "$deb"

echo "== nightly unit"
unit=$tmp/root/lib/systemd/system/basekeep-backup.service
# --threshold counts in tenths: 20 is an exposure of 2.0.
status=0
analysis=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>"$tmp/analyze-errors") || status=$?
echo "$analysis" | grep -v '^✓'
echo "exposure of basekeep-backup.service: $(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$analysis")"
cat "$tmp/analyze-errors"
check "systemd takes every line of the unit" test ! -s "$tmp/analyze-errors"
check "the unit's exposure is at most 2.0" test "$status" = 0
check "the unit takes the server's login as a credential" \
  grep -qx "LoadCredential=credentials:/etc/basekeep/credentials" "$unit"
check "the unit puts no login in its environment" bash -c '! grep -qE "^Environment=.*ISC_" "$1"' _ "$unit"

echo "== installed"
# The operator's stand-in, built with the tests (scripts/test.sh has built it).
driver=build/dev/tests/liboperator_driver.so
if [ ! -f "$driver" ]; then
  cmake --preset dev >/dev/null
  cmake --build build/dev --target operator_driver >/dev/null
fi
check "the installed package keeps its programs root's and its settings shared" \
  tests/packaging/install_test.sh "$deb" "$driver"

echo "== $failures failed"
[ "$failures" = 0 ]
