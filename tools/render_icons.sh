#!/usr/bin/env bash
# Renders the product's pictures from the SVG sources in icons/:
#   rocket.svg       -> icon-256.png and tray.ico (window and tray icon), and the page's logo
#   artwork/*.svg    -> the page's images under web/src/assets/
#   glyphs/*.svg     -> the small icons under web/src/assets/glyphs/, which the page holds inline
# The outputs are committed; rerun this after editing an SVG.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert (imagemagick) and node.
set -euo pipefail

tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
icons="$(cd "$tools/../icons" && pwd)"
assets="$icons/../web/src/assets"
glyphs="$assets/glyphs"
cd "$icons"
mkdir -p "$assets" "$glyphs"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ImageMagick writes time stamps unless told not to; -strip keeps the files reproducible.
magick() { /usr/bin/convert "$@"; }

# --- the rocket -----------------------------------------------------------------------------
# A white background as well as the SVG's own rect, so no edge pixel can end up translucent.
rsvg-convert --width=256 --height=256 --keep-aspect-ratio --background-color=white \
  --output=icon-256.png rocket.svg
node "$tools/png_to_ico.mjs" icon-256.png tray.ico

# The logo is the same rocket at 600 pixels: no page draws it wider than 200, and 600 serves a
# screen of three times that density; a larger picture only costs the web view memory once
# decoded. Flat artwork on white fits one palette, and an indexed PNG of it is a tenth of the
# size of full colour without visible loss.
rsvg-convert --width=600 --height=600 --background-color=white --output="$work/logo.png" rocket.svg
magick "$work/logo.png" -alpha off +dither -colors 256 -strip \
  -define png:compression-level=9 -define png:compression-filter=5 "PNG8:$assets/logo@2x.png"

# --- the page's images (their sizes are the SVGs' own) -------------------------------------
render() { rsvg-convert --output="$2" "$1"; }
render artwork/closed.svg "$assets/closed.png"
render artwork/open.svg "$assets/open.png"
render artwork/avatar.svg "$assets/avatar@2x.png"
render artwork/vipAvatar.svg "$assets/vipAvatar@2x.png"
render artwork/update.svg "$assets/update@2x.png"
render artwork/proLiBg.svg "$assets/proLiBg@2x.png"
render artwork/proLiCurBg.svg "$assets/proLiCurBg@2x.png"

# The loading animation: 12 frames, each turning the spokes a further 30 degrees, 80 ms a
# frame (GIF delays count hundredths), repeating without end.
frames=()
for i in $(seq 0 11); do
  frame="$work/loading-$(printf %02d "$i").png"
  sed "s/rotate(0 71 71)/rotate($((i * 30)) 71 71)/" artwork/loading.svg | rsvg-convert --output="$frame"
  frames+=("$frame")
done
# One palette for all frames (the first frame holds every colour) keeps the file small.
magick -delay 8 -loop 0 "${frames[@]}" +dither -remap "${frames[0]}" -layers Optimize -strip \
  "$assets/loading.gif"

# --- glyphs: navigation icons in two states, menu and form icons, the update close mark ------
for name in vip speed my; do
  source="glyphs/nav-$name.svg"
  rsvg-convert --output="$glyphs/nav-$name-normal.png" "$source"
  # The selected state is the same outline, opaque and blue.
  sed -e 's/color="#000"/color="#165DFF"/' -e 's/opacity="0.6"/opacity="1"/' "$source" |
    rsvg-convert --output="$glyphs/nav-$name-selected.png"
done
for source in glyphs/menu-*.svg glyphs/form-*.svg glyphs/update-close.svg; do
  name="$(basename "$source" .svg)"
  rsvg-convert --output="$glyphs/$name.png" "$source"
done

echo "rendered $icons/icon-256.png, $icons/tray.ico and the page's images in $(cd "$assets" && pwd)"
