#!/usr/bin/env bash
# The desktop entry as desktops read it: valid, and offering the program for
# the archives it opens, compressed tars of every filter among them.
#   tools/check-desktop-entry.sh <build>/data/volnix.desktop
set -euo pipefail
entry=$1
desktop-file-validate "$entry"
types=$(sed -n 's/^MimeType=//p' "$entry")
for t in zip x-lha vnd.rar x-7z-compressed vnd.ms-cab-compressed x-tar x-compressed-tar \
  x-bzip-compressed-tar x-xz-compressed-tar x-zstd-compressed-tar x-arj; do
  [[ ";$types" == *";application/$t;"* ]] || { echo "$entry offers no application/$t" >&2; exit 1; }
done
echo "desktop entry: $(tr ';' '\n' <<<"$types" | grep -c .) types"
