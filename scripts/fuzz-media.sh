#!/usr/bin/env bash
# Plays mutated waves, MIDI files and AVIs through the media device and fails when the program
# itself fails on one: a crash or sanitizer report in its own code, a call that outlives the
# device's limit, an exception other than the device's error, a message that is empty or does
# not name the file. Hangs and crashes of the media libraries, contained, are counted.
#
#   scripts/fuzz-media.sh [--runs N | --minutes M] [--seed S] [--build DIR] [--timeout-ms T]
#                         [--keep-inputs]
#   scripts/fuzz-media.sh [--build DIR] --replay FILE...     each file once, as a run plays it
#
# Defaults: 200 inputs from seed 1 in build (the suite's tree; configured if missing). With
# --build build-asan the run is under AddressSanitizer and UBSan. The seeds are made anew in
# DIR/fuzz-media/seeds; a failing input is kept in DIR/fuzz-media/faults with the command that
# plays it again, and contained faults of the libraries in DIR/fuzz-media/found.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=build
args=()
while (($#)); do
    case "$1" in
        --build) build=${2:?--build needs a folder}; shift 2 ;;
        --replay) shift; args+=(--replay "$@"); break ;;
        --keep-inputs) args+=("$1"); shift ;;
        --runs | --minutes | --seed | --timeout-ms) args+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
        *) echo "usage: scripts/fuzz-media.sh [--runs N | --minutes M] [--seed S] [--build DIR]" \
               "[--timeout-ms T] [--keep-inputs] | --replay FILE..." >&2
           exit 2 ;;
    esac
done
[[ "$build" = /* ]] || build="$root/$build"

# A tree made here gets the options its name says; an existing one keeps its own.
options=()
if [[ ! -f "$build/build.ninja" ]]; then
    sanitize=OFF
    [[ "$(basename "$build")" == *asan* ]] && sanitize=ON
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE="$sanitize")
fi
"$root/scripts/build.sh" "$build" --target fuzz_media "${options[@]+"${options[@]}"}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No window, no sound server: both outputs are clocked fake sinks.
export KORVANE_FUZZ_AGAIN="scripts/fuzz-media.sh --build ${build#"$root"/}"
exec "$build/tests/fuzz_media" --work "$build/fuzz-media" "${args[@]}"
