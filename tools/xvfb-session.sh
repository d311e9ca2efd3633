# Sourced by the desktop scripts: a copy of the program with its archiver
# libraries in a private folder, a private Xvfb display, optionally a
# notification area, and checks that windows appear. Everything started here
# is ended when the script exits.
#   session_begin <program>      copies it; sets $tmp, $bin, $port, $settings
#                                (the settings file its runs read)
#   session_display [WxH]        starts Xvfb; sets $display
#   session_tray                 starts trayer as the notification area
#   session_wm                   starts openbox as the window manager
#   session_fonts                the program sees no font but the Japanese one
#                                its package depends on, and DejaVu
#   session_run [archive ...]    starts the program; sets $app_pid
#   wait_window <title>          fails unless a visible window of that title appears
#   shoot <png>                  photographs the screen; fails on a blank picture
#   session_end                  SIGTERM; fails unless the program ended normally

tmp=
xvfb_pid=
tray_pid=
wm_pid=
app_pid=
session_cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$tmp" ] && rm -rf "$tmp"
}
trap session_cleanup EXIT

fail() {
  echo "$*" >&2
  [ -f "$tmp/volnix.err" ] && grep -v propagateSizeHints "$tmp/volnix.err" >&2
  exit 1
}

session_begin() {
  tmp=$(mktemp -d)
  bin=$tmp/bin
  mkdir -m 700 "$bin" "$tmp/run" "$tmp/config"
  # Root's runs keep their settings in the config folder, as an installed
  # program's do; an ordinary user's copy in a folder of their own beside it.
  if [ "$(id -u)" -eq 0 ]; then settings=$tmp/config/volnix.ini; else settings=$bin/volnix.ini; fi
  cp "$1" "$bin/volnix"
  cp "$(dirname "$1")"/*.dll "$bin/" 2>/dev/null || true
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
}

session_display() {
  # -displayfd hands back a free display number once the server is ready.
  Xvfb -displayfd 3 -screen 0 "${1:-640x520}x24" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || fail "Xvfb did not start"
  display=":$(head -n1 "$tmp/display")"
}

session_tray() {
  DISPLAY="$display" trayer --edge top --align right --widthtype pixel --width 60 --height 24 \
    >"$tmp/trayer.log" 2>&1 &
  tray_pid=$!
  for _ in $(seq 50); do
    DISPLAY="$display" xdotool search --class trayer >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "trayer did not start"
}

session_wm() {
  DISPLAY="$display" XDG_CONFIG_HOME="$tmp/config" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 50); do
    DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  fail "openbox did not start"
}

fontconfig=
session_fonts() {
  local noto
  noto=$(dpkg -L fonts-noto-cjk | grep -m1 '/NotoSansCJK-Regular.ttc$') || fail "no fonts-noto-cjk"
  cat >"$tmp/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$(dirname "$noto")</dir>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$tmp/fontcache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
CONF
  fontconfig=$tmp/fonts.conf
  local other
  other=$(FONTCONFIG_FILE=$fontconfig fc-list :lang=ja file | grep -v "$(dirname "$noto")" || true)
  [ -z "$other" ] || fail "other Japanese fonts are visible: $other"
}

# The environment the program runs in: the display and the session's folders.
volnix_env_command() {
  run_env=(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" XDG_RUNTIME_DIR="$tmp/run"
    XDG_CONFIG_HOME="$tmp/config" ${fontconfig:+FONTCONFIG_FILE="$fontconfig"})
}
volnix_env() {
  volnix_env_command
  "${run_env[@]}" "$@"
}

session_run() {
  volnix_env_command
  # Started by env itself, so that $app_pid is the program's.
  "${run_env[@]}" "$bin/volnix" "$@" 2>"$tmp/volnix.err" &
  app_pid=$!
  for _ in $(seq 200); do [ -S "$tmp/run/volnix.sock" ] && break; sleep 0.1; done
  [ -S "$tmp/run/volnix.sock" ] || fail "volnix did not start:"
  [ -d "$tmp/run/volnix" ] || fail "no working folder"
}

# The id of the visible window whose title is exactly the text.
wait_window() {
  local id=
  for _ in $(seq 100); do
    id=$(DISPLAY="$display" xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) &&
      [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window titled '$1' appeared"
  echo "$id"
}

shoot() {
  sleep 0.5 # let the last paint arrive
  DISPLAY="$display" import -window root "$1"
  # A black screen has one colour; a painted window has many.
  local colours
  colours=$(identify -format %k "$1")
  [ "$colours" -gt 16 ] || fail "$1 is blank ($colours colours)"
}

session_end() {
  kill -TERM "$app_pid"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "volnix ended with $status:"
  [ ! -e "$tmp/run/volnix" ] || fail "working folder left behind"
  grep -q '^Width=' "$settings" || fail "settings not written"
}

# The screen row in the middle of the selection highlight that crosses the
# column x between rows top and bottom of a screenshot; fails without one.
highlighted_row() {
  local png=$1 x=$2 top=$3 bottom=$4 row
  row=$(convert "$png" -crop "1x$((bottom - top))+$x+$top" +repage txt:- |
    awk -F'[,:() ]+' -v top="$top" '
      /^[0-9]/ { r = $3; g = $4; b = $5
                 if (b > 150 && r < 100 && g > 100) { if (first == "") first = $2; last = $2 } }
      END { if (first != "") print top + int((first + last) / 2) }')
  [ -n "$row" ] || fail "no selected row in $png"
  echo "$row"
}

# Origin and size of a window: x y width height.
window_box() {
  DISPLAY="$display" xwininfo -id "$1" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
         /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
