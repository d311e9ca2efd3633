#!/usr/bin/env bash
# Volnix as a person runs it, on a private Xvfb display: started with an
# archive, it opens the browser at the start page; the browser's request for a
# page in a collapsed folder makes the tree open that folder and select the
# page; a double click on that node opens it in the browser. The browser is a
# script that records its URL.
#   tools/double-click-run.sh <program> <archive with index.html and docs/[1].htm>
set -euo pipefail
. "$(dirname "$0")/xvfb-session.sh"
program=$1
archive=$(realpath "$2")

session_begin "$program"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$tmp/browsed.txt" >"$tmp/browser.sh"
chmod +x "$tmp/browser.sh"
printf '[MainConfig]\nPortNo=%s\nBrowserPath=%s\nFullPathUrl=0\nShowFormHasParam=1\nTraceArchiveTree=1\n' \
  "$port" "$tmp/browser.sh" >"$settings"
session_display
session_run "$archive"
window=$(wait_window volnix)
base="http://localhost:$port/$(basename "${archive%.*}")"

urls() { cat "$tmp/browsed.txt" 2>/dev/null || true; }
wait_urls() {
  for _ in $(seq 100); do [ "$(urls | wc -l)" -ge "$1" ] && return 0; sleep 0.1; done
  fail "the browser got $(urls | wc -l) URLs, not $1: $(urls)"
}
wait_urls 1
[ "$(urls)" = "$base/index.html" ] || fail "start page: $(urls)"

# The browser asks for a page in a collapsed folder: the tree follows it.
curl -sf -o /dev/null "$base/docs/%5B1%5D.htm" || fail "the page was not served"
shoot "$tmp/tracked.png"
read -r wx wy ww wh < <(window_box "$window")
row=$(highlighted_row "$tmp/tracked.png" $((wx + ww / 2)) "$wy" $((wy + wh)))

DISPLAY="$display" xdotool mousemove $((wx + ww / 3)) "$row" click --repeat 2 --delay 80 1
wait_urls 2
[ "$(urls | tail -n1)" = "$base/docs/%5B1%5D.htm" ] || fail "double click: $(urls)"
session_end
echo "the browser was started with: $(urls | tr '\n' ' ')"
