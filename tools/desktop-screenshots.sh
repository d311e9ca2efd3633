#!/usr/bin/env bash
# The README's pictures, taken on a private Xvfb display with openbox as the
# window manager and trayer as the notification area, the program seeing no Japanese font but the one its
# package depends on: the main window with two archives open and a folder
# expanded, the drop-down, the tray icon's menu, the settings dialog, the
# Open dialog (Qt's own texts in Japanese) and the quit question.
#   tools/desktop-screenshots.sh <program> <archive> <folder for the PNG files>
set -euo pipefail
. "$(dirname "$0")/xvfb-session.sh"
program=$1
archive=$(realpath "$2")
out=$(realpath "$3")

session_begin "$program"
printf '[MainConfig]\nPortNo=%s\nBrowserPath=/bin/true\nFullPathUrl=0\nShowFormHasParam=1\n' \
  "$port" >"$settings"
session_display
session_wm
session_tray
session_fonts
# The Open dialog starts in the archive's folder.
cd "$(dirname "$archive")"
session_run "$archive"
window=$(wait_window volnix)
# A page the browser asks for opens its folder in the tree.
curl -sf -o /dev/null "http://localhost:$port/$(basename "${archive%.*}")/docs/%5B1%5D.htm"
shoot "$out/main-window.png"

# The tray icon sits in trayer's panel; its right button opens the menu.
read -r ix iy < <(DISPLAY="$display" xwininfo -root -tree |
  awk '/"panel"/ {inpanel = 1; next}
       inpanel && /"volnix"/ { split($NF, p, "+"); print p[2] + 8, p[3] + 8; exit }')
[ -n "${ix:-}" ] || fail "no tray icon in the notification area"
DISPLAY="$display" xdotool mousemove "$ix" "$iy" click 3
sleep 0.5
shoot "$out/tray-menu.png"
DISPLAY="$display" xdotool key Escape

# The settings dialog through the main menu's keyboard accelerators.
DISPLAY="$display" xdotool key alt+c
sleep 0.3
DISPLAY="$display" xdotool key c
wait_window 設定 >/dev/null
shoot "$out/settings-dialog.png"
DISPLAY="$display" xdotool key Escape

# The Open dialog, Qt's texts in Japanese.
DISPLAY="$display" xdotool windowfocus --sync "$window" key alt+f
sleep 0.3
DISPLAY="$display" xdotool key o
sleep 2
shoot "$out/open-dialog.png"
DISPLAY="$display" xdotool key Escape
sleep 0.3

# Another archive of the same name: the drop-down tells them apart.
other=${archive%.*}.7z
if [ -f "$other" ]; then
  volnix_env "$bin/volnix" "$other" 2>>"$tmp/second.err"
  sleep 0.5
  read -r wx wy ww _ < <(window_box "$window")
  DISPLAY="$display" xdotool windowfocus --sync "$window" mousemove $((wx + ww / 2)) $((wy + 38)) click 1
  # Resting on an item shows its archive's full path.
  sleep 0.5
  DISPLAY="$display" xdotool mousemove_relative 4 0
  sleep 1.5
  shoot "$out/archive-list.png"
  DISPLAY="$display" xdotool key Escape
fi

# The question a second start without parameters asks.
volnix_env "$bin/volnix" 2>>"$tmp/second.err" &
second=$!
wait_window 確認 >/dev/null
shoot "$out/quit-question.png"
DISPLAY="$display" xdotool key Escape
wait "$second"
session_end
echo "screenshots in $out"
