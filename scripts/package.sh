#!/usr/bin/env bash
# Builds the Debian package: build-pkg/korvane_<version>_<arch>.deb.
#   scripts/package.sh
# A release build of the program alone (no tests, no benchmarks), packed by CPack.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_PACKAGE_BUILD:-$here/build-pkg}

cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF -DKORVANE_SANITIZE=OFF
cmake --build "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
ls "$build"/*.deb
