#!/usr/bin/env bash
# Renders the product icon: rocket.svg -> icon-256.png -> tray.ico.
# The outputs are committed; rerun this after editing the SVG.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

# A white background as well as the SVG's own rect, so no edge pixel can end up translucent.
rsvg-convert --width=256 --height=256 --keep-aspect-ratio --background-color=white \
  --output=icon-256.png rocket.svg
node png-to-ico.mjs icon-256.png tray.ico
echo "rendered $here/icon-256.png and $here/tray.ico"
