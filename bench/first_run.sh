#!/usr/bin/env bash
# A first run: `korvane FILE` from its launch until the sound server has its stream for the
# file (made once the file is open and prerolled: ready to play), with a home emptied before
# every run (no settings, no GStreamer registry, an empty XDG_CACHE_HOME), beside the same with
# a home kept across runs (a warm start); the same two with an AVI of a codec only libav
# decodes (MPEG-4 part 2), a plug-in a first run brings in when a file wants it. For context:
# how long any GStreamer program takes to start without a registry (gst-inspect-1.0
# coreelements, an empty registry file) and with one. Then whether the user's own GStreamer
# registry was left alone and the full registry for later runs was written.
#
#   bench/first_run.sh [--quick] [BUILD_DIR [KORVANE]]
#
# KORVANE: the program to measure (default BUILD_DIR/src/korvane). KORVANE_BENCH_RUNS: runs
# after a warm-up (default 7; --quick 1).
set -euo pipefail
# Its desk runs as the caller, who owns the media, the scratch folders and the results it writes;
# KORVANE_DESK=user gives it a desk user's session instead (scripts/with-desktop.sh).
export KORVANE_DESK=${KORVANE_DESK:-caller}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
bench_options 14 "$@"
set -- "${args[@]+"${args[@]}"}"
runs=${KORVANE_BENCH_RUNS:-$((quick ? 1 : 7))}
log() { echo "first run: $*" >&2; }

if ((!inside)); then
    dir=${1:-build}
    [[ "$dir" = /* ]] || dir="$root/$dir"
    korvane=${2:-$dir/src/korvane}
    build_args=()
    for target in bench_stats korvane; do build_args+=(--target "$target"); done
    [[ -f "$dir/CMakeCache.txt" ]] || build_args+=(-DKORVANE_TESTS=OFF)
    KORVANE_BUILD_JOBS=${KORVANE_BUILD_JOBS:-$(nproc)} "$root/scripts/build.sh" "$dir" \
        "${build_args[@]}" >&2
    media=$(mktemp -d "${KORVANE_BENCH_MEDIA_DIR:-/var/tmp}/korvane-first.XXXXXX")
    trap 'rm -rf "$media"' EXIT
    sox -n -r 44100 -c 2 -b 16 "$media/tone.wav" synth 5 sine 440 vol 0.5
    gst-launch-1.0 -q videotestsrc num-buffers=125 ! video/x-raw,width=320,height=240,framerate=25/1 \
        ! avenc_mpeg4 ! queue ! avimux name=mux ! filesink location="$media/mpeg4.avi" \
        audiotestsrc num-buffers=125 samplesperbuffer=1764 freq=440 \
        ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! queue ! mux.
    inner=(bash "$root/bench/first_run.sh" --inside "$dir" "$korvane" "$media/tone.wav"
        "$media/mpeg4.avi")
    ((quick)) && inner+=(--quick)
    bench_inside "${inner[@]}"
fi

dir=$1
korvane=$2
wav=$3
avi=$4
stats=$dir/bench/bench_stats
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-first.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
ratio() { "$stats" ratio "$1" "$2" | tr -d '\n'; }
with_home() { # HOME CMD...
    local home=$1
    shift
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" QT_QPA_PLATFORM=xcb "$@"
}

# One launch of `korvane FILE` in HOME (emptied first with EMPTY=1): the ms from the launch
# until the sound server has the program's stream for the file (the sink input is made when
# the pipeline has prerolled: the file is open and ready to play), from `pactl subscribe`;
# a stream that goes within a second does not count.
launch() { # HOME EMPTY [FILE]
    local home=$1 file=${3:-$wav} t0 t1="" line pid index until
    if [[ "$2" == 1 ]]; then rm -rf "$home"; fi
    mkdir -p "$home"
    coproc events { exec pactl subscribe 2>/dev/null; }
    sleep 0.3
    t0=$EPOCHREALTIME
    with_home "$home" "$korvane" "$file" >>"$scratch/korvane.log" 2>&1 </dev/null &
    pid=$!
    while IFS= read -r -t 20 line <&"${events[0]}"; do
        if [[ "$line" == *"'new' on sink-input #"* ]]; then
            t1=$EPOCHREALTIME
            # A first run that brings a plug-in in only after an open that missed it (an older
            # program, or a file whose headers do not tell) opens the file again: the stream of
            # the open before (the sound without the picture) goes at once. The stream that
            # stays for a second is the one of the file ready to play.
            index=${line##*#}
            until=$(echo "$t1 + 1" | bc)
            while IFS= read -r -t 1 line <&"${events[0]}"; do
                if [[ "$line" == *"'remove' on sink-input #$index"* ]]; then
                    t1=""
                    break
                fi
                (($(echo "$EPOCHREALTIME > $until" | bc))) && break
            done
            [[ -n "$t1" ]] && break
        fi
    done
    # shellcheck disable=SC2154 # set by coproc
    kill "$events_PID" 2>/dev/null || true
    wait "$events_PID" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ -n "$t1" ]] || { log "no stream from korvane: $(tail -n3 "$scratch/korvane.log")"; return 1; }
    printf '%.1f\n' "$(echo "($t1 - $t0) * 1000" | bc)"
}
times() { # HOME EMPTY PAUSE [FILE]: RUNS launches after a warm-up -> "median min max"
    launch "$1" "$2" "${4:-}" >/dev/null || return 1
    for _ in $(seq "$runs"); do
        sleep "$3"
        launch "$1" "$2" "${4:-}" || return 1
    done | tee -a "$scratch/times.log" | "$stats" summary
}
# The runs are 4 s apart: a first run's background listing of every plug-in (about 1.5 s at
# low priority) must not overlap the next run; the kept home's warm-up is such a first run.
log "$runs first runs after a warm-up, each with an emptied home"
first=$(times "$scratch/fresh" 1 4) || exit 1
log "$runs warm starts after a warm-up, in a kept home"
warm=$(times "$scratch/kept" 0 4) || exit 1
log "$runs first runs with a libav AVI after a warm-up, each with an emptied home"
first_avi=$(times "$scratch/fresh-avi" 1 4 "$avi") || exit 1
log "$runs warm starts with the libav AVI after a warm-up, in a kept home"
warm_avi=$(times "$scratch/kept-avi" 0 4 "$avi") || exit 1

# Any GStreamer program, without a registry and with one.
gst_start() { # REGISTRY_FILE EMPTY_FIRST: "ms" of one start
    [[ "$2" == 1 ]] && rm -f "$1"
    local t0=$EPOCHREALTIME
    GST_REGISTRY_1_0=$1 gst-inspect-1.0 coreelements >/dev/null 2>&1
    printf '%.1f\n' "$(echo "($EPOCHREALTIME - $t0) * 1000" | bc)"
}
gst_start "$scratch/registry.bin" 1 >/dev/null
for _ in $(seq "$runs"); do gst_start "$scratch/registry.bin" 1; done >"$scratch/gst-cold.txt"
for _ in $(seq "$runs"); do gst_start "$scratch/registry.bin" 0; done >"$scratch/gst-warm.txt"
gst_cold=$("$stats" summary <"$scratch/gst-cold.txt")
gst_warm=$("$stats" summary <"$scratch/gst-warm.txt")

read -r fm flo fhi <<<"$first"
read -r wm wlo whi <<<"$warm"
read -r am alo ahi <<<"$first_avi"
read -r awm awlo awhi <<<"$warm_avi"
read -r gcm gclo gchi <<<"$gst_cold"
read -r gwm gwlo gwhi <<<"$gst_warm"
echo "## A first run: launch to the file ready to play (ms, median [min–max] of $runs)"
echo
echo "Program: $korvane."
echo
echo "| case | time | ratio to the warm start |"
echo "| --- | --- | --- |"
echo "| \`korvane FILE\`, home and cache emptied before each run | $fm [$flo–$fhi] | $(ratio "$fm" "$wm") |"
echo "| \`korvane FILE\`, home kept (warm start) | $wm [$wlo–$whi] | |"
echo "| \`korvane CLIP.avi\` (MPEG-4 part 2: libav), home and cache emptied before each run | $am [$alo–$ahi] | $(ratio "$am" "$awm") |"
echo "| \`korvane CLIP.avi\`, home kept (warm start) | $awm [$awlo–$awhi] | |"
echo "| gst-inspect-1.0 coreelements, no registry (any GStreamer program's first start) | $gcm [$gclo–$gchi] | |"
echo "| gst-inspect-1.0 coreelements, registry kept | $gwm [$gwlo–$gwhi] | |"
echo

# After a first run: the user's registry untouched, the full one written for the next run.
check=$scratch/check
mkdir -p "$check"
launch "$check" 1 >/dev/null || true
sleep 4
own=$(find "$check/.cache" -path '*gstreamer-1.0/registry*' 2>/dev/null | wc -l || true)
full=$(find "$check/.cache/korvane" -name 'gstreamer-all.*.bin' 2>/dev/null | head -n1 || true)
echo "After one first run in a fresh home: the user's own registry files written: $own;" \
    "the full registry for later runs: $([[ -n "$full" ]] && echo "written, $(($(stat -c %s "$full") / 1024)) KiB" || echo "not written")."
if [[ -n "$full" ]]; then
    n=$(GST_REGISTRY_1_0=$full GST_REGISTRY_UPDATE=no gst-inspect-1.0 2>/dev/null | tail -n1)
    echo "Its listing (gst-inspect-1.0 with it): $n"
fi
echo
echo "### Goals"
echo
echo "| goal | figure | limit | met |"
echo "| --- | --- | --- | --- |"
goal() { # LABEL MS: a first run within 0.5 s
    local s
    s=$("$stats" ratio "$2" 1000 | tr -d '\n')
    echo "| $1, launch to ready to play ≤ 0.5 s (figure: s) | $s | 0.5 | $("$stats" met "$s" 0.5) |"
}
goal "first run" "$fm"
goal "first run of the libav AVI" "$am"
