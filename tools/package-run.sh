#!/usr/bin/env bash
# The Debian package as a machine's administrator and its users meet it:
# installed with apt-get, run once by root (which must leave nothing beside
# the program), run by an ordinary user (settings read from and written to
# their own config folder, a page served), then purged, after which nothing
# of it is left in /usr, /etc, /var or /opt.
#   tools/package-run.sh <volnix_*.deb>      (as root)
set -euo pipefail
deb=$(realpath "$1")
fixture=$(realpath "$(dirname "$0")/../tests/fixtures/archivers/fixture.zip")
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 2; }
tmp=$(mktemp -d)
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "install"; }
dpkg -s volnix | grep -E '^(Version|Depends):'
getcap /usr/bin/volnix

# Runs the installed program without a display until its page answers, then
# ends it with SIGTERM; $1 runs it as a user (empty for root), $2 its home.
run_once() {
  local as=$1 home=$2 port=$3
  mkdir -p "$home/run" && chmod 700 "$home/run"
  [ -n "$as" ] && chown -R "$as:$as" "$home"
  local launcher=()
  [ -n "$as" ] && launcher=(setpriv --reuid="$as" --regid="$as" --clear-groups)
  (cd "$home" && exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" \
    QT_QPA_PLATFORM=offscreen "${launcher[@]}" /usr/bin/volnix "$fixture") 2>"$home/err" &
  local pid=$! code=
  for _ in $(seq 100); do
    code=$(curl -s -o "$home/page" -w '%{http_code}' "http://localhost:$port/fixture/index.html" || true)
    [ "$code" = 200 ] && break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || fail "volnix ended with $?: $(cat "$home/err")"
  [ "$code" = 200 ] || fail "no page on port $port: $(cat "$home/err")"
  echo "served $(wc -c <"$home/page") bytes of fixture/index.html on port $port"
}

echo "== root's run"
root_port=$(free_port)
mkdir -p "$tmp/root/.config"
printf '[MainConfig]\nPortNo=%s\nBrowserPath=/bin/true\nFullPathUrl=0\n' "$root_port" >"$tmp/root/.config/volnix.ini"
run_once "" "$tmp/root" "$root_port"
[ ! -e /usr/bin/volnix.ini ] || fail "root's run wrote /usr/bin/volnix.ini"
grep -q '^Width=' "$tmp/root/.config/volnix.ini" || fail "root's settings not written"
echo "root's settings: $tmp/root/.config/volnix.ini; nothing beside /usr/bin/volnix"

echo "== an ordinary user's run (nobody)"
user_port=$(free_port)
mkdir -p "$tmp/user/.config"
printf '[MainConfig]\nPortNo=%s\nBrowserPath=/bin/true\nFullPathUrl=0\n' "$user_port" >"$tmp/user/.config/volnix.ini"
run_once 65534 "$tmp/user" "$user_port"
grep -q "^PortNo=$user_port\$" "$tmp/user/.config/volnix.ini" || fail "the user's port was not kept"
grep -q '^Width=' "$tmp/user/.config/volnix.ini" || fail "the user's settings not written"
[ ! -e /usr/bin/volnix.ini ] || fail "the user's run wrote beside the program"
echo "the user's settings were read (port $user_port) and written back"

echo "== purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq volnix >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "purge"; }
left=$(find /usr /etc /var /opt -name '*volnix*' 2>/dev/null || true)
[ -z "$left" ] || fail "left behind: $left"
dpkg -s volnix >/dev/null 2>&1 && fail "still installed"
echo "nothing named volnix is left in /usr, /etc, /var or /opt"
