#!/usr/bin/env bash
# Fails when a source file includes a folder its layer may not see. Each layer
# sees itself and the layers it depends on, directly or through another:
# platform <- archive <- site <- search <- app <- ui <- program, and
# http <- search, http <- app. The
# archiver libraries see only the platform and the library ABI, as the
# program's archive layer does the other way. The build's include folders say
# the same (src/CMakeLists.txt); this check names the offending line at once.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
    [src/platform]="platform"
    [src/archive]="archive platform volnix-abi"
    [src/site]="site archive platform volnix-abi"
    [src/http]="http platform"
    [src/search]="search site archive platform volnix-abi http"
    [src/app]="app search site archive platform volnix-abi http"
    [src/ui]="ui app search site archive platform volnix-abi http"
    [src/program]="program ui app search site archive platform volnix-abi http"
    [archivers]="core platform volnix-abi"
    [abi]="volnix-abi"
)

status=0
for folder in "${!allowed[@]}"; do
    # A quoted include with a folder: the folder is the layer it reaches.
    while IFS=: read -r file line text; do
        target=${text#*\"}
        target=${target%%/*}
        if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
            echo "$file:$line: $folder may not include $target/: $text" >&2
            status=1
        fi
    done < <(grep -rnE '^\s*#\s*include\s*"[^"]*/' "$folder" --include='*.h' --include='*.cpp' || true)
done
if ((status == 0)); then
    echo "layers: every include follows the dependency direction"
fi
exit $status
