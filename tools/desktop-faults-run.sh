#!/usr/bin/env bash
# Volnix on the desktops people have, on a private Xvfb display with openbox
# as the window manager:
#  - without a notification area: キャンセル on the quit question of a second
#    start shows the hidden window; closing the window ends the program;
#  - the tree follows a page into its own archive (a zip and a 7z of the same
#    documents are open, the 7z shown) and Enter opens the page it selected;
#  - the settings dialog has the program's icon and cannot be maximised; a
#    port taken by someone else, given in it: the old port answers while the
#    warning is open, and after it;
#  - with trayer as the notification area: closing hides the window, and
#    showing it again keeps the tree's open folders and selection.
# The browser is a script that records its URLs.
#   tools/desktop-faults-run.sh <program> <folder with fixture.zip and fixture.7z>
set -euo pipefail
. "$(dirname "$0")/xvfb-session.sh"
program=$1
fixtures=$(realpath "$2")

session_begin "$program"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$tmp/browsed.txt" >"$tmp/browser.sh"
chmod +x "$tmp/browser.sh"
write_settings() {
  printf '[MainConfig]\nPortNo=%s\nBrowserPath=%s\nFullPathUrl=0\nShowFormAtStart=0\nShowFormHasParam=1\nInformIndexNotFound=0\nTraceArchiveTree=1\n' \
    "$port" "$tmp/browser.sh" >"$settings"
}
urls() { cat "$tmp/browsed.txt" 2>/dev/null || true; }
wait_urls() {
  for _ in $(seq 100); do [ "$(urls | wc -l)" -ge "$1" ] && return 0; sleep 0.1; done
  fail "the browser got $(urls | wc -l) URLs, not $1: $(urls)"
}
key() { # key <window> <keys...>: typed into that window as a person would
  local window=$1
  shift
  DISPLAY="$display" xdotool windowactivate --sync "$window" key --delay 60 "$@"
}
second_start() { volnix_env "$bin/volnix" "$@" 2>>"$tmp/second.err"; }
hidden() { ! DISPLAY="$display" xdotool search --onlyvisible --name '^volnix$' >/dev/null 2>&1; }
wait_hidden() {
  for _ in $(seq 100); do hidden && return 0; sleep 0.1; done
  fail "the window stayed on the screen"
}
status() { curl -s -o /dev/null -w '%{http_code}' "http://localhost:$1/" || true; }

session_display 800x600
session_wm
write_settings
session_run
hidden || fail "the window is shown although the settings say not to"

echo "no notification area: キャンセル on the quit question shows the window"
second_start &
second=$!
question=$(wait_window 確認)
key "$question" Escape
wait "$second" || fail "the second start failed: $(cat "$tmp/second.err")"
window=$(wait_window volnix)

echo "tracking: a page of the zip while the 7z is shown, then Enter"
second_start "$fixtures/fixture.zip" "$fixtures/fixture.7z"
wait_urls 2
curl -sf -o /dev/null "http://localhost:$port/fixture/docs/%5B1%5D.htm" || fail "the page was not served"
sleep 0.5
key "$window" Return
wait_urls 3
[ "$(urls | tail -n1)" = "http://localhost:$port/fixture/docs/%5B1%5D.htm" ] ||
  fail "Enter after tracking opened: $(urls | tail -n1)"

echo "port move: the old port answers while the warning is open"
python3 -c 'import socket,time,sys
s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(1)
print(s.getsockname()[1], flush=True); sys.stdout.close(); time.sleep(120)' >"$tmp/taken" &
holder=$!
for _ in $(seq 50); do [ -s "$tmp/taken" ] && break; sleep 0.1; done
taken=$(cat "$tmp/taken")
key "$window" alt+c c
dialog=$(wait_window 設定)
# A fixed dialog with the program's icon: nothing to maximise.
[[ "$(DISPLAY="$display" xprop -id "$dialog" _NET_WM_ALLOWED_ACTIONS)" != *MAXIMIZE* ]] ||
  fail "the settings dialog can be maximised"
icon=$(DISPLAY="$display" xprop -id "$dialog" _NET_WM_ICON | head -n 2 || true)
[[ "$icon" == *"Icon ("* ]] || fail "the settings dialog has no icon: $icon"
key "$dialog" ctrl+a
DISPLAY="$display" xdotool type --delay 40 "$taken"
key "$dialog" Return
warning=$(wait_window 警告)
[ "$(status "$port")" = 200 ] || { kill "$holder"; fail "the old port is down while the warning is open"; }
key "$warning" Return
kill "$holder"
sleep 0.3
[ "$(status "$port")" = 200 ] || fail "the old port is down after the warning"

echo "no notification area: closing the window ends the program"
key "$window" alt+F4
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "closing the window left the program running without a window"
wait "$app_pid" || fail "volnix ended with $?"
app_pid=
[ ! -e "$tmp/run/volnix" ] || fail "working folder left behind"
grep -q "^PortNo=$port\$" "$settings" || fail "the refused port reached the settings: $(cat "$settings")"

echo "notification area: closing hides; showing again keeps the tree"
session_tray
write_settings
session_run "$fixtures/fixture.zip"
window=$(wait_window volnix)
curl -sf -o /dev/null "http://localhost:$port/fixture/docs/%5B1%5D.htm" || fail "the page was not served"
sleep 0.5
DISPLAY="$display" import -window "$window" "$tmp/before.png"
key "$window" alt+F4
wait_hidden
kill -0 "$app_pid" || fail "closing the window ended the program although a tray is there"
second_start &
second=$!
question=$(wait_window 確認)
key "$question" Escape
wait "$second" || fail "the second start failed: $(cat "$tmp/second.err")"
window=$(wait_window volnix)
sleep 0.5
DISPLAY="$display" import -window "$window" "$tmp/after.png"
# The status bar below the tree tells how far indexing has come, which moves on.
for shot in before after; do
  convert "$tmp/$shot.png" -gravity South -chop 0x40 "$tmp/$shot-tree.png"
done
differing=$(compare -metric AE "$tmp/before-tree.png" "$tmp/after-tree.png" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "the tree changed across hiding and showing ($differing pixels)"
session_end
echo "desktop faults: all mended"
