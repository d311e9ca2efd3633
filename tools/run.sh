#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it, opening the
# archives given (paths are taken relative to the current folder).
#   tools/run.sh [archive ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" run

cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-run" -j "$(nproc)"
program="$root/build-run/bin/volnix"
# The default port is 80; an ordinary user needs the capability to bind it.
if [ "$(id -u)" -ne 0 ] && ! getcap "$program" | grep -q cap_net_bind_service; then
  sudo setcap cap_net_bind_service=+ep "$program" ||
    echo "run.sh: could not grant port 80; set PortNo in $root/build-run/bin/volnix.ini" >&2
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "run.sh: root's settings are in ${XDG_CONFIG_HOME:-$HOME/.config}/volnix.ini" >&2
fi
exec "$program" "$@"
