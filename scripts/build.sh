#!/usr/bin/env bash
# Configures (Ninja) and builds Korvane.
#   scripts/build.sh [DIR] [extra cmake arguments...]     DIR defaults to build (relative to
#   the source tree)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-build}
shift || true
[[ "$dir" = /* ]] || dir="$root/$dir"

cmake -S "$root" -B "$dir" -G Ninja "$@"
# KORVANE_BUILD_JOBS limits the compilers running at once (Ninja's default: cores + 2).
cmake --build "$dir" ${KORVANE_BUILD_JOBS:+-j "$KORVANE_BUILD_JOBS"}
