#!/bin/sh
# Takes the picture of the example flowgraph in GNU Radio Companion:
# gnuradio-companion under Xvfb on examples/ddc_channelizer.grc, the screen
# once its window is up, trimmed and written as docs/channelizer-grc.png.
# Needs xvfb, xdotool, imagemagick and GTK's introspection data
# (gir1.2-gtk-3.0), and the block built (PYTHONPATH at its package).
# Usage: gnuradio/docs/screenshot.sh BUILD_DIR [OUT.png]
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
out="${2:-$here/docs/channelizer-grc.png}"
if [ -z "${DDC_SCREENSHOT_INNER:-}" ]; then
  /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' \
    2>/dev/null || { echo "screenshot.sh: GTK's introspection data is missing (Debian: gir1.2-gtk-3.0)" >&2; exit 1; }
  DDC_SCREENSHOT_INNER=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ddc-grc-shot.XXXXXX")"
GRC_BLOCKS_PATH="$here/grc" PYTHONPATH="$build/gnuradio/python" HOME="$work" \
  gnuradio-companion "$here/examples/ddc_channelizer.grc" >"$work/grc.log" 2>&1 &
grc=$!
trap 'kill "$grc" 2>/dev/null || true; rm -rf "$work"' EXIT
# The main window, maximised, then a moment for the canvas to be drawn.
win="$(timeout 60 xdotool search --sync --onlyvisible --name "ddc_channelizer" | head -n 1)"
[ -n "$win" ] || { echo "screenshot.sh: no GRC window within 60 s:" >&2; cat "$work/grc.log" >&2; exit 1; }
xdotool windowsize "$win" 1600 1000 windowmove "$win" 0 0
sleep 3
import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage -resize '1400x>' -strip -colors 64 "$out"
echo "screenshot.sh: wrote $out"
