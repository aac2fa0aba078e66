#!/usr/bin/env bash
# Builds the Debian package from debian/: build-pkg/korvane_<version>_<arch>.deb, with the
# .buildinfo and .changes beside it.
#   scripts/package.sh
# A release build of the program alone (no tests, no benchmarks) with Debian's build flags.
# It builds in a copy of the source tree (build-pkg/src), so the tree itself gets none of
# debhelper's files and the results do not land in its parent folder.
# KORVANE_BUILD_JOBS   compilers at once (default: all cores)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${KORVANE_PACKAGE_BUILD:-$here/build-pkg}

rm -rf "$out"
mkdir -p "$out/src"
# What is committed or about to be, less the build folders and the git data.
tar -C "$here" --exclude=./.git --exclude='./build*' --exclude=./.cache \
    --exclude=./test-artifacts -cf - . | tar -C "$out/src" -xf -

cd "$out/src"
# Space-separated; a leading space would be read as an empty, invalid option.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=${KORVANE_BUILD_JOBS:-$(nproc)}"
dpkg-buildpackage -us -uc -b
ls "$out"/korvane_*.deb
