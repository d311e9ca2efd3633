#!/usr/bin/env bash
# Compares the program's HTTP server with nginx on loopback in one run:
# requests/s for a 20 KB page and for a 100 MB file, every response with
# Connection: close, and the peak memory of our server while it sends 1 GB.
# Each figure is the median of alternating runs, since other work on the
# machine makes single runs noisy.
#   bench/http_bench.sh [seconds per run, default 10] [runs, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
runs=${2:-3}

command -v wrk >/dev/null || { echo "wrk is missing: tools/install-deps.sh" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing: tools/install-deps.sh" >&2; exit 1; }

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOLNIX_BENCH=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target volnix_http_serve >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/volnix-http-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
mkdir -p "$root" "$work/nginx/logs" "$work/nginx/tmp"
head -c $((20 * 1024)) /dev/urandom >"$root/page.htm"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$root/big.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$root/huge.bin"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ours_port=$(free_port)
nginx_port=$(free_port)

# From the work folder, so the error log of the transfers wrk breaks off at
# the end of each run stays there.
(cd "$work" && exec "$OLDPWD/$build/bin/volnix_http_serve" "$root" "$ours_port") >"$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")

user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un);"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { text/html htm; application/octet-stream bin; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr.log" &
nginx_pid=$!
pids+=("$nginx_pid")

wait_ready() {
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$1/page.htm" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not answer" >&2
  exit 1
}
wait_ready "$ours_port"
wait_ready "$nginx_port"

# Requests/s of one wrk run; fails when any response was not a success.
measure() {
  local port=$1 file=$2 connections=$3 out
  out=$(wrk -t1 -c"$connections" -d"${seconds}s" -H "Connection: close" \
    "http://127.0.0.1:$port/$file")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "$out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

printf '%-34s %12s %12s %8s\n' "measurement (Connection: close)" "volnix" "nginx" "ratio"
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One line: the figure (requests/s times the scale) for us and for nginx.
row() {
  local label=$1 file=$2 connections=$3 scale=$4 ours=() theirs=() a b
  for _ in $(seq "$runs"); do
    ours+=("$(measure "$ours_port" "$file" "$connections")")
    theirs+=("$(measure "$nginx_port" "$file" "$connections")")
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  awk -v label="$label" -v a="$a" -v b="$b" -v k="$scale" \
    'BEGIN {printf "%-34s %12.1f %12.1f %8.2f\n", label, a * k, b * k, a / b}'
}
row "20 KB page, requests/s" page.htm 8 1
row "100 MB file, MB/s" big.bin 2 100

peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
before=$(peak_kb "$ours_pid")
size=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$ours_port/huge.bin")
after=$(peak_kb "$ours_pid")
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
curl -s -o /dev/null "http://127.0.0.1:$nginx_port/huge.bin"
echo "1 GB file ($size bytes sent): volnix peak RSS ${before} kB before, ${after} kB after;" \
  "nginx worker peak RSS $(peak_kb "$nginx_worker") kB"
