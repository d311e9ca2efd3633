#!/usr/bin/env bash
# Runs a copy of the program on a private Xvfb display with default settings
# (the main window is shown at start), photographs the screen into the PNG
# file given, ends the program with SIGTERM and checks that it ended normally
# and removed its working folder. With a second PNG file, a second instance
# started without parameters makes the first ask whether to quit, and that
# question is photographed too.
#   tools/screenshot-main-window.sh <program> <window.png> [<question.png>]
set -euo pipefail
program=$1
output=$2
question=${3:-}

tmp=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -m 700 "$tmp/bin" "$tmp/run"
cp "$program" "$tmp/bin/volnix"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[MainConfig]\nPortNo=%s\n' "$port" > "$tmp/bin/volnix.ini"

# -displayfd hands back a free display number once the server is ready.
Xvfb -displayfd 3 -screen 0 640x520x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$tmp/display")"

env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" XDG_RUNTIME_DIR="$tmp/run" \
  "$tmp/bin/volnix" 2>"$tmp/volnix.err" &
app_pid=$!
for _ in $(seq 200); do [ -S "$tmp/run/volnix.sock" ] && break; sleep 0.1; done
[ -S "$tmp/run/volnix.sock" ] || { echo "volnix did not start:"; cat "$tmp/volnix.err"; exit 1; }
[ -d "$tmp/run/volnix" ] || { echo "no working folder"; exit 1; }
sleep 1  # let the window paint

DISPLAY="$display" import -window root "$output"

second_pid=
if [ -n "$question" ]; then
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" XDG_RUNTIME_DIR="$tmp/run" \
    "$tmp/bin/volnix" 2>"$tmp/second.err" &
  second_pid=$!
  sleep 2
  DISPLAY="$display" import -window root "$question"
fi

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
if [ -n "$second_pid" ]; then
  # The second instance waits for the question to be answered; the end of
  # the first one answers it.
  wait "$second_pid" || { echo "second instance failed:"; cat "$tmp/second.err"; exit 1; }
fi
[ "$status" -eq 0 ] || { echo "volnix ended with $status:"; cat "$tmp/volnix.err"; exit 1; }
[ ! -e "$tmp/run/volnix" ] || { echo "working folder left behind"; exit 1; }
grep -q '^Width=' "$tmp/bin/volnix.ini" || { echo "settings not written"; exit 1; }
echo "screenshot: $output"
