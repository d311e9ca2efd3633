#!/usr/bin/env bash
# Runs a copy of the program on a private Xvfb display with default settings
# (the main window is shown at start), checks that the window appears and
# photographs it into the PNG file given, ends the program with SIGTERM and
# checks that it ended normally and removed its working folder. With a second
# PNG file, a second instance started without parameters makes the first ask
# whether to quit; that question must appear, and is photographed too.
#   tools/screenshot-main-window.sh <program> <window.png> [<question.png>]
set -euo pipefail
. "$(dirname "$0")/xvfb-session.sh"
program=$1
output=$2
question=${3:-}

session_begin "$program"
printf '[MainConfig]\nPortNo=%s\n' "$port" >"$settings"
session_display
session_run
wait_window volnix >/dev/null
shoot "$output"

second_pid=
if [ -n "$question" ]; then
  volnix_env "$bin/volnix" 2>"$tmp/second.err" &
  second_pid=$!
  wait_window 確認 >/dev/null
  shoot "$question"
fi

session_end
if [ -n "$second_pid" ]; then
  # The second instance waits for the question to be answered; the end of
  # the first one answers it.
  wait "$second_pid" || fail "second instance failed: $(cat "$tmp/second.err")"
fi
echo "screenshot: $output"
