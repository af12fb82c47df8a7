#!/usr/bin/env bash
# Renders the icon sources resources/icons/src/*.svg to 128x128 PNG files in
# resources/icons/. The PNG files are committed, so a build never needs this;
# run it after changing a source (needs rsvg-convert from librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$here/resources/icons/src"
out="$here/resources/icons"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
size="${1:-128}"
for svg in "$src"/*.svg; do
  name="$(basename "$svg" .svg)"
  rsvg-convert -w "$size" -h "$size" -o "$out/$name.png" "$svg"
  echo "$out/$name.png"
done
