#!/usr/bin/env bash
# Renders an SVG icon into the hicolor theme's PNG sizes:
#   make-icon-pngs.sh ICON.svg OUTPUT-FOLDER SIZE...
# writes OUTPUT-FOLDER/<size>x<size>/apps/<icon name>.png for each size.
set -euo pipefail
[ "$#" -ge 3 ] || { echo "usage: $0 ICON.svg OUTPUT-FOLDER SIZE..." >&2; exit 2; }
svg=$1
out=$2
shift 2
name=$(basename "$svg" .svg)
for size in "$@"; do
  mkdir -p "$out/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio --format png \
    --output "$out/${size}x${size}/apps/$name.png" "$svg"
done
