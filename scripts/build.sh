#!/usr/bin/env bash
# Configures (Ninja) and builds Korvane.
#   scripts/build.sh [DIR] [extra cmake arguments...]     DIR defaults to build
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-build}
shift || true
[[ "$dir" = /* ]] || dir="$root/$dir"

# Ninja's own default would use every core; the hint keeps small machines responsive.
jobs=${KORVANE_BUILD_JOBS:-$(nproc)}

cmake -S "$root" -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "$jobs"
