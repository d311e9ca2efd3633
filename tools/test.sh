#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the concurrency tests
# under TSan, then the whole suite with ASan+UBSan, then the Debian package
# through lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test

# Checks that need no build: includes follow the layers, the tree is formatted.
tools/check-layers.sh
git ls-files -co --exclude-standard '*.c' '*.cpp' '*.h' | xargs clang-format-14 --dry-run --Werror

jobs=$(nproc)
# The project's own checks: clang-14 with warnings as errors.
checks=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVOLNIX_WERROR=ON)
# Reports and suppressions match on function names, which need the symbolizer.
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
export ASAN_SYMBOLIZER_PATH=$symbolizer

cmake -S . -B build-tsan -G Ninja -DVOLNIX_SANITIZE=thread "${checks[@]}"
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 external_symbolizer_path=$symbolizer" ctest --test-dir build-tsan --output-on-failure -L concurrency --timeout 300

cmake -S . -B build-asan -G Ninja -DVOLNIX_SANITIZE=address,undefined -DVOLNIX_FUZZ=ON "${checks[@]}"
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

# The Debian package: built with Debian's hardening flags from the program's
# own targets only (no tests), checked by lintian, failing on any error or
# warning.
tools/build-deb.sh build-deb
