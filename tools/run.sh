#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it, opening the
# archives given (paths are taken relative to the current folder).
#   tools/run.sh [archive ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"

cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-run" -j "$(nproc)"
exec "$root/build-run/bin/volnix" "$@"
