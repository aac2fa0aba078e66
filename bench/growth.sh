#!/usr/bin/env bash
# Whether anything grows with a file's length: open and close times and the media helper's
# VmRSS while the file is open, for waves of 10 s, 10 min and 2 h and MIDI files of 30 s and
# 20 min, through the program's device (bench_open --remote: GstMediaDevice in korvane-media
# behind RemoteMediaDevice, real pulsesink) beside a bare playbin (floor_open); one process per
# file, a warm-up open, then RUNS timed opens and closes (median [min-max]).
#
#   bench/growth.sh [--quick] [BUILD_DIR]
#
# KORVANE_BENCH_OPEN_RUNS: timed opens per file (default 9; --quick 1; the 2 h wave is then
# left out). KORVANE_BENCH_MEDIA_DIR: where the media are made (default /var/tmp; the 2 h wave
# takes 1.3 GB for the run).
set -euo pipefail
# Its desk runs as the caller, who owns the media, the scratch folders and the results it writes;
# KORVANE_DESK=user gives it a desk user's session instead (scripts/with-desktop.sh).
export KORVANE_DESK=${KORVANE_DESK:-caller}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
bench_options 13 "$@"
set -- "${args[@]+"${args[@]}"}"
runs=${KORVANE_BENCH_OPEN_RUNS:-$((quick ? 1 : 9))}
log() { echo "growth: $*" >&2; }

# A Standard MIDI File of SECONDS of a scale of 250 ms piano notes (one tick a millisecond).
make_midi() {
    local seconds=$1 out=$2 keys=(3c 3e 40 41 43 45 47 48) track=$2.track i length
    {
        printf '\x00\xff\x51\x03\x07\xa1\x20\x00\xc0\x00'
        for ((i = 0; i < seconds * 4; ++i)); do
            local key=${keys[i % 8]}
            # shellcheck disable=SC2059 # the bytes are escapes in the format on purpose
            printf "\\x00\\x90\\x$key\\x60\\x81\\x7a\\x80\\x$key\\x40"
        done
        printf '\x00\xff\x2f\x00'
    } >"$track"
    length=$(stat -c %s "$track")
    {
        printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xf4MTrk'
        # shellcheck disable=SC2059
        printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((length >> 24 & 255)) \
            $((length >> 16 & 255)) $((length >> 8 & 255)) $((length & 255)))"
        cat "$track"
    } >"$out"
    rm -f "$track"
}

if ((!inside)); then
    dir=${1:-build}
    [[ "$dir" = /* ]] || dir="$root/$dir"
    build_args=()
    for target in bench_open floor_open bench_stats korvane-media; do build_args+=(--target "$target"); done
    [[ -f "$dir/CMakeCache.txt" ]] || build_args+=(-DKORVANE_TESTS=OFF)
    KORVANE_BUILD_JOBS=${KORVANE_BUILD_JOBS:-$(nproc)} "$root/scripts/build.sh" "$dir" \
        "${build_args[@]}" >&2
    media=$(mktemp -d "${KORVANE_BENCH_MEDIA_DIR:-/var/tmp}/korvane-growth.XXXXXX")
    trap 'rm -rf "$media"' EXIT
    log "making the media in $media"
    lengths=(10 600)
    ((quick)) || lengths+=(7200)
    for seconds in "${lengths[@]}"; do
        sox -n -r 44100 -c 2 -b 16 "$media/wave-${seconds}s.wav" synth "$seconds" sine 440 vol 0.5
    done
    make_midi 30 "$media/midi-30s.mid"
    make_midi 1200 "$media/midi-1200s.mid"
    inner=(bash "$root/bench/growth.sh" --inside "$dir")
    for seconds in "${lengths[@]}"; do inner+=("$media/wave-${seconds}s.wav"); done
    inner+=("$media/midi-30s.mid" "$media/midi-1200s.mid")
    ((quick)) && inner+=(--quick)
    bench_inside "${inner[@]}"
fi

dir=$1
shift
stats=$dir/bench/bench_stats
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-growth.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
ratio() { "$stats" ratio "$1" "$2" | tr -d '\n'; }
mib() { "$stats" mib "$1"; }
files=("$@")
: >"$scratch/device.tsv"
: >"$scratch/floor.tsv"
for file in "${files[@]}"; do
    log "$(basename "$file"): $runs opens with the device, then with playbin"
    "$dir/bench/bench_open" --remote -n "$runs" "$file" >>"$scratch/device.tsv" || log "bench_open failed"
    "$dir/bench/floor_open" -n "$runs" "$file" >>"$scratch/floor.tsv" || log "floor_open failed"
done

echo "## Growth with the file's length (open and close in ms, median [min–max] of $runs; VmRSS while open)"
echo
echo "| file | length | size, MiB | Korvane open | playbin floor open | ratio | Korvane close | helper VmRSS open, MiB | floor VmRSS open, MiB |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
declare -A open_ms rss_kb
for file in "${files[@]}"; do
    name=$(basename "$file")
    seconds=${name#*-}
    seconds=${seconds%s.*}
    d=$(awk -F'\t' -v f="$file" '$1 == f' "$scratch/device.tsv")
    r=$(awk -F'\t' -v f="$file" '$1 == f' "$scratch/floor.tsv")
    [[ -n "$d" && -n "$r" ]] || {
        echo "| $name | ${seconds} s | | failed | | | | | |"
        continue
    }
    IFS=$'\t' read -r _ _ dom domin domax dcm dcmin dcmax _ _ _ drss _ <<<"$d"
    IFS=$'\t' read -r _ _ rom romin romax _ _ _ _ _ _ rrss _ <<<"$r"
    open_ms[$name]=$dom
    rss_kb[$name]=$drss
    echo "| $name | $((seconds / 60)) min $((seconds % 60)) s | $(mib $(($(stat -c %s "$file") / 1024)))" \
        "| $dom [$domin–$domax] | $rom [$romin–$romax] | $(ratio "$dom" "$rom")" \
        "| $dcm [$dcmin–$dcmax] | $(mib "$drss") | $(mib "$rrss") |"
done
echo
echo "### Goals: nothing grows with length"
echo
echo "| goal | figure | limit | met |"
echo "| --- | --- | --- | --- |"
goal() { echo "| $1 | $2 | $3 | $("$stats" met "$2" "$3") |"; }
for pair in "wave-600s.wav wave-10s.wav" "wave-7200s.wav wave-10s.wav" "midi-1200s.mid midi-30s.mid"; do
    read -r long short <<<"$pair"
    [[ -n "${open_ms[$long]:-}" && -n "${open_ms[$short]:-}" ]] || continue
    goal "open $long ≤ 1.2× open $short" "$(ratio "${open_ms[$long]}" "${open_ms[$short]}")" 1.2
    goal "helper VmRSS open $long − $short ≤ 2 MiB (figure: MiB)" \
        "$(mib $((rss_kb[$long] - rss_kb[$short])))" 2
done
