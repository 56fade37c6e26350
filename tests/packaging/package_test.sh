#!/usr/bin/env bash
# Builds the Debian package and checks it: the files it installs, its control
# fields and maintainer scripts, the desktop entries, icons and metainfo (with
# their validators), and lintian with no errors.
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
# Files and links only; "mode owner path [-> target]", as in expected-files.txt.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { line = $1 " " $2 " " substr($6, 2); if (NF > 6) line = line " " $7 " " $8; print line }' \
  >"$tmp/files"
sed "s|@MULTIARCH@|$(dpkg-architecture -qDEB_HOST_MULTIARCH)|" tests/packaging/expected-files.txt >"$tmp/expected"
check "the package installs exactly the expected files" diff -u "$tmp/expected" "$tmp/files"

field() { dpkg-deb -f "$deb" "$1"; }
check "it is named basekeep" test "$(field Package)" = basekeep
depends=$(field Depends)
echo "Depends: $depends"
# The client library and the SVG icon engine are loaded at run time; the
# rest comes from the binaries, so Qt Widgets proves that shlibdeps ran.
for package in libfbclient2 libqt6svg6 libqt6widgets6; do
  check "it depends on $package" grep -qE "(^|, )$package( |,|$)" <<<"$depends"
done
check "it recommends the Firebird server" test "$(field Recommends)" = firebird3.0-server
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

echo "== $failures failed"
[ "$failures" = 0 ]
