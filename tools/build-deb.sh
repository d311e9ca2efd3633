#!/usr/bin/env bash
# Builds the Debian package with Debian's hardening flags and checks it with
# lintian, failing on any error or warning:
#   tools/build-deb.sh [build folder]      (default build-deb)
# Only the program, its libraries and what the package installs are built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}

eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# CMake reads CFLAGS, CXXFLAGS and LDFLAGS, but not the preprocessor's flags.
# The binaries are stripped, so debugging information would only cost time.
export CFLAGS="${CFLAGS//-g /} $CPPFLAGS" CXXFLAGS="${CXXFLAGS//-g /} $CPPFLAGS"
# The optimisation is Debian's (-O2), not the build type's.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_STRIP="$PWD/tools/deb-strip.sh" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/volnix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/volnix_*.deb)
lintian -EvIL +pedantic --fail-on error,warning "$deb"
echo "package: $deb"
