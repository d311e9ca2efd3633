#!/usr/bin/env bash
# Installs the Debian packages that a group of tasks needs:
#   tools/install-deps.sh run    building and running the program
#   tools/install-deps.sh test   all that, and the tests, checks and benchmarks
# Only what is missing is installed, so a prepared machine starts at once.
set -euo pipefail

run_packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries
  qt6-base-dev libmicrohttpd-dev libarchive-dev liblzma-dev zlib1g-dev libbz2-dev libchm-dev
  libxapian-dev libxml2-dev
  # at run time: /etc/mime.types for the content types, xdg-open for the
  # default browser, setcap for port 80, Qt's own texts in Japanese and a font
  # that has the Japanese characters
  media-types xdg-utils libcap2-bin qt6-translations-l10n fonts-noto-cjk
)
test_packages=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev llvm-14 clang-format-14
  # glibc's symbol names, which the sanitizer suppressions match on
  libc6-dbg
  curl python3
  # tools that make the test archives
  zip unzip 7zip tar gzip bzip2 xz-utils zstd lzip ncompress jlha-utils gcab arj fp-utils-3.2.2
  # display for the windows, screenshots and Japanese text
  xvfb x11-apps xauth imagemagick trayer openbox
  # desktop runs, the icon, the desktop entry and the Debian package
  xdotool x11-utils librsvg2-bin desktop-file-utils dpkg-dev lintian
  # benchmark peer
  nginx-light libarchive-tools python3.11-doc wrk libchm-bin strace
  # the browser runs over the Python documentation, the Rust book and
  # PostgreSQL's documentation
  chromium rust-doc postgresql-doc-15
)

case "${1:-}" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
  echo "usage: $0 run|test" >&2
  exit 2
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
