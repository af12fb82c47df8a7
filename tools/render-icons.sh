#!/usr/bin/env bash
# Renders the icon sources resources/icons/src/*.svg to 128x128 PNG files in
# resources/icons/, and the application icon (src/icon.svg) to the desktop's
# icon theme sizes in resources/icons/hicolor/<N>x<N>/apps/. The PNG files are
# committed, so a build never needs this; run it after changing a source
# (needs rsvg-convert from librsvg2-bin, optipng to shrink the results).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$here/resources/icons/src"
out="$here/resources/icons"
app_id="org.sorvadel.Sorvadel"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
size="${1:-128}"
written=()
themed=()
for svg in "$src"/*.svg; do
  name="$(basename "$svg" .svg)"
  rsvg-convert -w "$size" -h "$size" -o "$out/$name.png" "$svg"
  written+=("$out/$name.png")
done
for n in 48 64 128 256; do
  dir="$out/hicolor/${n}x${n}/apps"
  mkdir -p "$dir"
  rsvg-convert -w "$n" -h "$n" -o "$dir/$app_id.png" "$src/icon.svg"
  themed+=("$dir/$app_id.png")
done
# The installed theme icons are shrunk losslessly.
if command -v optipng >/dev/null; then
  optipng -quiet -o5 -strip all "${themed[@]}"
fi
written+=("${themed[@]}")
printf '%s\n' "${written[@]}"
