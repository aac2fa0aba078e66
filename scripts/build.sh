#!/usr/bin/env bash
# Configures (Ninja) and builds Korvane; every script that builds comes through here.
#
#   scripts/build.sh [DIR] [--target NAME]... [cmake arguments...]
#
# DIR defaults to build (relative to the source tree). With --target only those targets are
# built (several may be given); otherwise everything. CC and CXX pick the compilers as usual.
# KORVANE_BUILD_JOBS limits the compilers running at once (Ninja's default: cores + 2).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=build
if (($#)) && [[ "$1" != -* ]]; then
    dir=$1
    shift
fi
[[ "$dir" = /* ]] || dir="$root/$dir"

targets=()
options=()
while (($#)); do
    case $1 in
    --target)
        targets+=(--target "${2:?--target needs a name}")
        shift 2
        ;;
    *)
        options+=("$1")
        shift
        ;;
    esac
done

cmake -S "$root" -B "$dir" -G Ninja "${options[@]+"${options[@]}"}"
cmake --build "$dir" ${KORVANE_BUILD_JOBS:+-j "$KORVANE_BUILD_JOBS"} "${targets[@]+"${targets[@]}"}"
