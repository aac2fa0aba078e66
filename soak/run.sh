#!/usr/bin/env bash
# Korvane's long runs, inside a private desktop (scripts/with-desktop.sh):
#  - soak_openclose: a .wav, a .mid and an .avi opened and closed on the real device, over
#    and over (1000 cycles), on the real sound output and a video window;
#  - soak_repeat: the player window looping a 0.3 s wave with the repeat box ticked (600 s).
# Both sample VmRSS, open descriptors and threads, print a table, and fail when the growth
# after their warm-up exceeds VmRSS +20 MB, descriptors +8, threads +4 (soak/SoakSampler.h);
# soak_repeat also fails when its loops stop. The two run side by side.
#
#   soak/run.sh [--short] [--fakesinks]
#   soak/run.sh --leaks
#
# --short: 100 cycles and 30 s (samples every 5 s), for CI.
# --fakesinks: clocked fakesinks instead of the sound server and the video window.
# --leaks: a sanitizer build (ASan, UBSan, LeakSanitizer on) of the device and window tests,
#   run with ctest -R "playback|shell"; soak/lsan.supp hides only third-party leaks.
#
# Build folders (relative to the source tree): KORVANE_SOAK_BUILD (build-soak) and
# KORVANE_SOAK_ASAN_BUILD (build-soak-asan).
# Already inside with-desktop.sh (KORVANE_DESKTOP_DIR set), it runs in that desktop.
set -euo pipefail
# Its desk runs as the caller, who owns the media, the scratch folders and the results it writes;
# KORVANE_DESK=user gives it a desk user's session instead (scripts/with-desktop.sh).
export KORVANE_DESK=${KORVANE_DESK:-caller}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

short=0
fakesinks=0
leaks=0
inside=0
for arg in "$@"; do
    case $arg in
    --short) short=1 ;;
    --fakesinks) fakesinks=1 ;;
    --leaks) leaks=1 ;;
    --inside) inside=1 ;; # internal: already within the desktop, the programs built
    -h | --help)
        sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "soak: unknown argument $arg (see --help)" >&2
        exit 2
        ;;
    esac
done

log() { echo "soak: $*" >&2; }
jobs=${KORVANE_BUILD_JOBS:-$(nproc)}

# Configures DIR with the given cache options, then builds TARGETS (all when none).
build() {
    local dir=$1
    shift
    local options=()
    while (($#)) && [[ "$1" == -D* ]]; do
        options+=("$1")
        shift
    done
    local targets=()
    local target
    for target in "$@"; do
        targets+=(--target "$target")
    done
    log "building ${*:-everything} in $dir"
    KORVANE_BUILD_JOBS=$jobs "$root/scripts/build.sh" "$dir" "${targets[@]+"${targets[@]}"}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]+"${options[@]}"}" >&2
}

in_desktop() {
    if [[ -n "${KORVANE_DESKTOP_DIR:-}" ]]; then
        "$@"
    else
        "$root/scripts/with-desktop.sh" "$@"
    fi
}

# ---------------------------------------------------------------------------------------------
if ((leaks)); then
    dir=${KORVANE_SOAK_ASAN_BUILD:-build-soak-asan}
    [[ "$dir" = /* ]] || dir="$root/$dir"
    build "$dir" -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON || exit 1
    # Full stacks (no fast unwinding): the suppressions match frames of the libraries, which
    # have no frame pointers. Slow, but only this run pays for it.
    export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=40:abort_on_error=0
    export LSAN_OPTIONS=suppressions=$root/soak/lsan.supp:print_suppressions=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    log "device and window tests with LeakSanitizer on"
    in_desktop ctest --test-dir "$dir" -R "playback|shell" --output-on-failure --no-tests=error \
        -j "${KORVANE_TEST_JOBS:-2}"
    exit
fi

dir=${KORVANE_SOAK_BUILD:-build-soak}
[[ "$dir" = /* ]] || dir="$root/$dir"

if ((!inside)); then
    build "$dir" soak_openclose soak_repeat || {
        log "could not build the soak programs; is add_subdirectory(soak) in CMakeLists.txt?"
        exit 1
    }
    inner=(bash "$root/soak/run.sh" --inside)
    ((short)) && inner+=(--short)
    ((fakesinks)) && inner+=(--fakesinks)
    in_desktop "${inner[@]}"
    exit
fi

# ---------------------------------------------------------------------------------------------
# Inside the desktop, the programs built.
openclose=(-n 1000)
repeat=(-d 600)
if ((short)); then
    openclose=(-n 100)
    repeat=(-d 30 --every 5 --warmup 5)
fi
if ((fakesinks)); then
    openclose+=(--fakesinks)
    repeat+=(--fakesinks)
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/korvane-soak.XXXXXX")
trap 'rm -rf "$logs"' EXIT

log "soak_openclose ${openclose[*]} and soak_repeat ${repeat[*]}, side by side"
"$dir/soak/soak_openclose" "${openclose[@]}" >"$logs/openclose.txt" 2>&1 &
openclose_pid=$!
"$dir/soak/soak_repeat" "${repeat[@]}" >"$logs/repeat.txt" 2>&1 &
repeat_pid=$!
status=0
wait "$openclose_pid" || status=1
wait "$repeat_pid" || status=1

cat "$logs/openclose.txt"
echo
cat "$logs/repeat.txt"
exit "$status"
