#!/usr/bin/env bash
# Builds the Debian package basekeep from a release build and prints its path
# (build/release/basekeep_<version>_<arch>.deb).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release --target basekeep_package_files >/dev/null
rm -f build/release/basekeep_*.deb
(cd build/release && cpack -G DEB >/dev/null)
ls "$PWD"/build/release/basekeep_*.deb
