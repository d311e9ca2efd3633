#!/usr/bin/env bash
# The README's pictures, taken on a private Xvfb display with trayer as the
# notification area: the main window with an archive open and a folder
# expanded, the tray icon's menu, and the settings dialog.
#   tools/desktop-screenshots.sh <program> <archive> <folder for the PNG files>
set -euo pipefail
. "$(dirname "$0")/xvfb-session.sh"
program=$1
archive=$(realpath "$2")
out=$3

session_begin "$program"
printf '[MainConfig]\nPortNo=%s\nBrowserPath=/bin/true\nFullPathUrl=0\nShowFormHasParam=1\n' \
  "$port" >"$settings"
session_display
session_tray
session_run "$archive"
wait_window volnix >/dev/null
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
session_end
echo "screenshots in $out"
