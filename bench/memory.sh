#!/usr/bin/env bash
# Korvane's memory, driven through its window as a user drives it (xdotool, the real file
# dialog, the real media helper and sound server), measured from /proc/PID/smaps: RSS and PSS
# of the window's process and of its media helper (korvane-media), each and together.
#  - idle with nothing loaded; after one use of the file dialog and after ten (opened, then
#    cancelled with Escape);
#  - after the first and after the last of CYCLES cycles, each loading a wave, a MIDI file and
#    an AVI through the dialog (each load closes the file before it), with where the memory
#    lies by kind of mapping after the last (bench_smaps --by-kind);
#  - playing a wave: Korvane beside Audacious and mpv --no-video playing the same file;
#  - the floors: a bare Qt window with the same controls (bench_floor_window) for idle, a bare
#    playbin (gst-launch-1.0) playing the wave.
# Every figure is the median over RUNS runs, each in a fresh program with a fresh home;
# measurements come 1.5 s after the last action (the window gives freed memory back 1 s after
# the focus last moved).
#
#   bench/memory.sh [--quick] [BUILD_DIR [KORVANE]]
#
# KORVANE: the program to measure (default BUILD_DIR/src/korvane), for a figure of another
# build beside this one. KORVANE_BENCH_RUNS: runs (default 7; --quick 1).
# KORVANE_BENCH_CYCLES: load cycles a run (default 100; --quick 3).
# KORVANE_BENCH_MEDIA_DIR: where the media are made (default /var/tmp).
set -euo pipefail
# Its desk runs as the caller, who owns the media, the scratch folders and the results it writes;
# KORVANE_DESK=user gives it a desk user's session instead (scripts/with-desktop.sh).
export KORVANE_DESK=${KORVANE_DESK:-caller}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
bench_options 21 "$@"
set -- "${args[@]+"${args[@]}"}"
if ((quick)); then
    runs=${KORVANE_BENCH_RUNS:-1}
    cycles=${KORVANE_BENCH_CYCLES:-3}
else
    runs=${KORVANE_BENCH_RUNS:-7}
    cycles=${KORVANE_BENCH_CYCLES:-100}
fi
log() { echo "memory: $*" >&2; }
die() {
    log "$*"
    exit 1
}

if ((!inside)); then
    dir=${1:-build}
    [[ "$dir" = /* ]] || dir="$root/$dir"
    korvane=${2:-$dir/src/korvane}
    for tool in cmake sox gst-launch-1.0 xdotool pactl; do
        command -v "$tool" >/dev/null || die "$tool is missing"
    done
    build_args=()
    for target in bench_smaps bench_stats bench_layout bench_floor_window korvane; do build_args+=(--target "$target"); done
    [[ -f "$dir/CMakeCache.txt" ]] || build_args+=(-DKORVANE_TESTS=OFF)
    KORVANE_BUILD_JOBS=${KORVANE_BUILD_JOBS:-$(nproc)} "$root/scripts/build.sh" "$dir" \
        "${build_args[@]}" >&2
    # Short names: the dialog has them typed a few hundred times.
    media=$(mktemp -d "${KORVANE_BENCH_MEDIA_DIR:-/var/tmp}/kvm.XXXX")
    trap 'rm -rf "$media"' EXIT
    sox -n -r 44100 -c 2 -b 16 "$media/w.wav" synth 20 sine 440 vol 0.5
    # A C major scale of 250 ms notes on the piano; one tick is one millisecond.
    # shellcheck disable=SC2059 # the bytes are escapes in the format on purpose
    {
        printf '\x00\xff\x51\x03\x07\xa1\x20\x00\xc0\x00'
        for key in 3c 3e 40 41 43 45 47 48; do
            printf "\\x00\\x90\\x$key\\x60\\x81\\x7a\\x80\\x$key\\x40"
        done
        printf '\x00\xff\x2f\x00'
    } >"$media/track.bin"
    printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xf4MTrk\x00\x00\x00' >"$media/m.mid"
    # shellcheck disable=SC2059
    printf "\\x$(printf %02x "$(stat -c %s "$media/track.bin")")" >>"$media/m.mid"
    cat "$media/track.bin" >>"$media/m.mid"
    rm -f "$media/track.bin"
    gst-launch-1.0 -q videotestsrc num-buffers=250 pattern=ball \
        ! video/x-raw,width=640,height=480,framerate=25/1 ! jpegenc ! avimux name=mux \
        ! filesink location="$media/v.avi" \
        audiotestsrc num-buffers=100 samplesperbuffer=4410 freq=440 \
        ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! mux. >&2
    inner=(bash "$root/bench/memory.sh" --inside "$dir" "$korvane" "$media")
    ((quick)) && inner+=(--quick)
    bench_inside "${inner[@]}"
fi

# ---------------------------------------------------------------------------------------------
# Inside the desktop: $1 the build folder, $2 the program, $3 the media.
dir=$1
korvane=$2
media=$3
smaps=$dir/bench/bench_smaps
stats=$dir/bench/bench_stats
layout=$dir/bench/bench_layout
files=("$media/w.wav" "$media/m.mid" "$media/v.avi")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-memory.XXXXXX")
started=()
stop_started() {
    local p
    for p in "${started[@]+"${started[@]}"}"; do
        kill -TERM "$p" 2>/dev/null || continue
        for _ in $(seq 30); do
            kill -0 "$p" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    started=()
}
trap 'stop_started; rm -rf "$scratch"' EXIT

have() { [[ -x "$1" ]] || command -v "$1" >/dev/null 2>&1; }
mib() { "$stats" mib "$1"; }
ratio() { "$stats" ratio "$1" "$2" | tr -d '\n'; }
wait_for() { # SECONDS CMD...: polls every 0.05 s
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}
in_home() { # HOME CMD...: every per-user folder inside HOME (replaces the shell)
    local home=$1
    shift
    mkdir -p "$home"
    cd "$home" || exit 1
    exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" QT_QPA_PLATFORM=xcb "$@"
}
helper_of() { pgrep -P "$1" -x korvane-media | head -n1; }
korvane_window() { xdotool search --all --onlyvisible --pid "$1" --name '^Korvane$' 2>/dev/null | head -n1 | grep .; }
focused_dialog() {
    local active
    active=$(xdotool getactivewindow 2>/dev/null) || return 1
    [[ "$active" != "$2" && "$(xdotool getwindowpid "$active" 2>/dev/null)" == "$1" ]]
}
no_dialog() { ! focused_dialog "$@"; }
title_is() { [[ "$(xdotool getwindowname "$1" 2>/dev/null)" == "$2" ]]; }
click() {
    local x y
    read -r x y < <("$layout" "$2")
    xdotool mousemove --window "$1" "$x" "$y" click 1
}
playing_stream() {
    pactl list sink-inputs 2>/dev/null | awk -v pids=" $({
        echo "$1"
        pgrep -P "$1"
    } | tr '\n' ' ') " '
        /^Sink Input/ { corked = "" } /Corked: no/ { corked = "no" }
        /application.process.id = / { gsub(/"/, "", $3); if (index(pids, " " $3 " ") && corked == "no") found = 1 }
        END { exit !found }'
}

# "window_rss window_pss helper_rss helper_pss" in kB, 1.5 s after the last action.
measure() {
    sleep 1.5
    local helper w h
    helper=$(helper_of "$1")
    w=$("$smaps" "$1")
    h=$([[ -n "$helper" ]] && "$smaps" "$helper" || echo "0 0")
    echo "$w $h"
}
start() { # RUN: a fresh program in a fresh home; sets pid and main
    in_home "$scratch/home-$1" "$korvane" >"$scratch/korvane-$1.log" 2>&1 </dev/null &
    pid=$!
    started+=("$pid")
    wait_for 20 korvane_window "$pid" || die "no window ($(tail -n3 "$scratch/korvane-$1.log"))"
    main=$(korvane_window "$pid")
    wait_for 10 helper_of "$pid" || die "no media helper"
    sleep 1 # GStreamer starts in the helper
}
use_dialog() { # opened, then cancelled
    click "$main" load
    wait_for 10 focused_dialog "$pid" "$main" || die "no dialog"
    xdotool key Escape
    wait_for 10 no_dialog "$pid" "$main" || die "the dialog stayed"
}
load() { # FILE, through the dialog, until the caption names it
    local try
    click "$main" load
    wait_for 10 focused_dialog "$pid" "$main" || die "no dialog"
    # Keys typed while the dialog still sets itself up can go astray: the name is typed
    # again (over what the box holds) when the dialog is still there.
    for try in 1 2 3; do
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 2 -- "$1"
        xdotool key --clearmodifiers Return
        wait_for 5 title_is "$main" "$(basename "$1")" && return 0
        focused_dialog "$pid" "$main" || break
        log "the dialog did not take $(basename "$1") (try $try)"
    done
    die "$(basename "$1") did not load (caption: $(xdotool getwindowname "$main" 2>/dev/null);" \
        "focus: $(xdotool getactivewindow getwindowname 2>/dev/null))"
}

: >"$scratch/runs.tsv"
: >"$scratch/kinds.tsv"
for run in $(seq "$runs"); do
    log "run $run of $runs: idle, the dialog ten times, $cycles load cycles"
    start "cycles-$run"
    idle=$(measure "$pid")
    use_dialog
    dialog1=$(measure "$pid")
    for _ in $(seq 9); do use_dialog; done
    dialog10=$(measure "$pid")
    for cycle in $(seq "$cycles"); do
        for file in "${files[@]}"; do load "$file" || die "cycle $cycle"; done
        ((cycle == 1)) && first=$(measure "$pid")
    done
    last=$(measure "$pid")
    { "$smaps" --by-kind "$pid" | sed 1d | sed 's/^/window\t/'
      "$smaps" --by-kind "$(helper_of "$pid")" | sed 1d | sed 's/^/helper\t/'; } |
        awk -v r="$run" '{ print r "\t" $0 }' >>"$scratch/kinds.tsv"
    stop_started

    log "run $run: playing the wave in Korvane, Audacious, mpv"
    start "play-$run"
    load "${files[0]}"
    playing="nan nan nan nan" # counted only when it plays
    for _ in 1 2 3; do
        sleep 0.5
        click "$main" play
        if wait_for 5 playing_stream "$pid"; then
            sleep 2
            playing=$(measure "$pid")
            break
        fi
        log "no playing stream from Korvane after Play"
    done
    stop_started
    peers=""
    for peer in floor audacious mpv playbin; do
        if ! have "$peer" && [[ $peer != floor && $peer != playbin ]]; then
            peers+=" nan nan"
            continue
        fi
        case $peer in
        floor) cmd=("$dir/bench/bench_floor_window") ;;
        audacious) cmd=(audacious "${files[0]}") ;;
        mpv) cmd=(mpv --no-config --no-video --no-terminal "${files[0]}") ;;
        playbin) cmd=(gst-launch-1.0 -q playbin "uri=file://${files[0]}" audio-sink=pulsesink video-sink=fakesink) ;;
        esac
        in_home "$scratch/home-$peer-$run" "${cmd[@]}" >"$scratch/$peer.log" 2>&1 </dev/null &
        ref=$!
        started+=("$ref")
        if [[ $peer == floor ]]; then
            wait_for 10 xdotool search --onlyvisible --pid "$ref" || log "no bare Qt window"
            sleep 1
            peers+=" $(measure "$ref" | cut -d' ' -f1-2)"
        elif wait_for 10 playing_stream "$ref"; then
            sleep 2
            peers+=" $(sleep 1.5; "$smaps" "$ref")"
        else
            log "$peer did not play"
            peers+=" nan nan"
        fi
        stop_started
    done
    line="$idle $dialog1 $dialog10 $first $last $playing$peers"
    echo "$line" >>"$scratch/runs.tsv"
    log "run $run: $line"
done

col() { "$stats" column "$1" <"$scratch/runs.tsv"; }
# Columns: idle 1-4, dialog1 5-8, dialog10 9-12, first 13-16, last 17-20, playing 21-24 (each:
# window rss, window pss, helper rss, helper pss); bare Qt window idle 25-26, Audacious 27-28,
# mpv 29-30, bare playbin 31-32 (rss, pss).
sum_col() { # FIRST SECOND: the median of the sum of two columns
    awk -v a="$1" -v b="$2" '{ print ($a == "nan" || $b == "nan") ? "nan" : $a + $b }' \
        "$scratch/runs.tsv" | "$stats" median
}
echo "## Korvane's memory (RSS and PSS from /proc/PID/smaps, MiB, median of $runs runs)"
echo
echo "Machine: $(nproc) CPUs; $(uname -sr). Program: $korvane."
echo
echo "| state | window RSS | window PSS | helper RSS | helper PSS | both RSS | both PSS |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
row() { # LABEL FIRST_COLUMN
    local c=$2
    echo "| $1 | $(mib "$(col "$c")") | $(mib "$(col $((c + 1)))") | $(mib "$(col $((c + 2)))")" \
        "| $(mib "$(col $((c + 3)))") | $(mib "$(sum_col "$c" $((c + 2)))")" \
        "| $(mib "$(sum_col $((c + 1)) $((c + 3)))") |"
}
row "idle, nothing loaded" 1
row "after 1 use of the file dialog" 5
row "after 10 uses of the file dialog" 9
row "after load cycle 1 (wave, MIDI, AVI)" 13
row "after load cycle $cycles" 17
row "playing the wave" 21
echo "| floor: bare Qt window, idle | $(mib "$(col 25)") | $(mib "$(col 26)") | | | | |"
echo
echo "### Playing the 20 s wave, beside the peers (MiB, median of $runs)"
echo
echo "| player | RSS | PSS | Korvane's RSS / it | Korvane's PSS / it |"
echo "| --- | --- | --- | --- | --- |"
k_rss=$(sum_col 21 23)
k_pss=$(sum_col 22 24)
echo "| Korvane (window + helper) | $(mib "$k_rss") | $(mib "$k_pss") | | |"
a_rss=$(col 27) a_pss=$(col 28) m_rss=$(col 29) m_pss=$(col 30) p_rss=$(col 31) p_pss=$(col 32)
echo "| Audacious | $(mib "$a_rss") | $(mib "$a_pss") | $(ratio "$k_rss" "$a_rss") | $(ratio "$k_pss" "$a_pss") |"
echo "| mpv --no-video | $(mib "$m_rss") | $(mib "$m_pss") | $(ratio "$k_rss" "$m_rss") | $(ratio "$k_pss" "$m_pss") |"
echo "| floor: bare playbin (gst-launch-1.0) | $(mib "$p_rss") | $(mib "$p_pss") | $(ratio "$k_rss" "$p_rss") | $(ratio "$k_pss" "$p_pss") |"
echo
echo "### Where the memory lies after load cycle $cycles (bench_smaps --by-kind; MiB, median of $runs)"
echo
echo "| kind | window RSS | window PSS | helper RSS | helper PSS |"
echo "| --- | --- | --- | --- | --- |"
kind_median() { # PROCESS KIND COLUMN
    awk -F'\t' -v p="$1" -v k="$2" -v c="$3" '$2 == p && $3 == k { print $c }' "$scratch/kinds.tsv" |
        "$stats" median
}
cut -f3 "$scratch/kinds.tsv" | sort -u | while IFS= read -r kind; do
    echo "| $kind | $(mib "$(kind_median window "$kind" 4)") | $(mib "$(kind_median window "$kind" 5)")" \
        "| $(mib "$(kind_median helper "$kind" 4)") | $(mib "$(kind_median helper "$kind" 5)") |"
done
echo
growth_rss=$(ratio "$(sum_col 17 19)" "$(sum_col 13 15)")
growth_pss=$(ratio "$(sum_col 18 20)" "$(sum_col 14 16)")
dialog_kb=$(awk '{ print $9 - $5 }' "$scratch/runs.tsv" | "$stats" median)
echo "### Goals"
echo
echo "| goal | figure | limit | met |"
echo "| --- | --- | --- | --- |"
goal() { echo "| $1 | $2 | $3 | $("$stats" met "$2" "$3") |"; }
goal "RSS playing a wave ≤ 1.0× Audacious's (window + helper)" "$(ratio "$k_rss" "$a_rss")" 1.0
goal "PSS playing a wave ≤ 1.0× Audacious's (window + helper)" "$(ratio "$k_pss" "$a_pss")" 1.0
goal "RSS after cycle $cycles ≤ 1.2× after cycle 1 (window + helper)" "$growth_rss" 1.2
goal "PSS after cycle $cycles ≤ 1.2× after cycle 1 (window + helper)" "$growth_pss" 1.2
goal "window RSS after 10 uses of the dialog − after 1 ≤ 1 MiB (figure: MiB)" "$(mib "$dialog_kb")" 1.0
