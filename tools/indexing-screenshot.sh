#!/usr/bin/env bash
# The main window while an archive is being indexed, its progress bar in the
# status bar, on a private Xvfb display with an index cache of its own. The
# archive should be large enough to take a few seconds (the Python
# documentation zipped, for one).
#   tools/indexing-screenshot.sh <program> <archive> <png>
set -euo pipefail
. "$(dirname "$0")/xvfb-session.sh"
program=$1
archive=$(realpath "$2")
out=$(realpath "$(dirname "$3")")/$(basename "$3")

session_begin "$program"
printf '[MainConfig]\nPortNo=%s\nBrowserPath=/bin/true\nFullPathUrl=0\nShowFormHasParam=1\n' \
  "$port" >"$settings"
export XDG_CACHE_HOME=$tmp/cache
session_display
session_wm
session_fonts
session_run "$archive"
wait_window volnix >/dev/null
# No browser asks for the start page here: indexing begins after its delay.
indexing() { curl -sf "http://localhost:$port/" | grep -qE '索引を作成中: [1-9][0-9]* / '; }
for _ in $(seq 600); do indexing && break; sleep 0.1; done
indexing || fail "indexing was not seen under way"
sleep 1 # the window polls the indexer twice a second
shoot "$out"
indexing || fail "indexing ended before the picture was taken"
session_end
