#!/usr/bin/env bash
# Korvane's benchmarks, printed as Markdown tables:
#  - opening a file: GstMediaDevice (bench_open) against a bare playbin (floor_open);
#  - playing a wav in the real program, driven through its window with xdotool, against
#    gst-launch-1.0 playbin playing the same file: CPU share of one core and peak RSS;
#  - the program idle with the file loaded and paused.
#
#   bench/run.sh [--quick] [BUILD_DIR [FILE...]]
#
# BUILD_DIR (relative to the source tree) defaults to build; it is configured when it has no CMakeCache.txt, and the three
# targets are built. FILEs are opened in addition to the .wav, .mid and .avi made here.
# Runs inside scripts/with-desktop.sh unless DISPLAY and PULSE_SERVER are both set.
#
# KORVANE_BENCH_RUNS: playing measurements (default 3; --quick: 1).
# KORVANE_BENCH_OPEN_RUNS: timed opens per file after the warm-up (default 9; --quick: 1).
# KORVANE_BENCH_WINDOW: seconds each CPU window lasts (default 10; --quick: 3).
# KORVANE_BENCH_MEDIA_DIR: where the media are made (default /var/tmp, away from busy /tmp).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

quick=0
inside=0
args=()
for arg in "$@"; do
    case $arg in
    --quick) quick=1 ;;
    --inside) inside=1 ;; # internal: already within the desktop
    -h | --help)
        sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) args+=("$arg") ;;
    esac
done
set -- "${args[@]+"${args[@]}"}"

if ((quick)); then
    play_runs=${KORVANE_BENCH_RUNS:-1}
    open_runs=${KORVANE_BENCH_OPEN_RUNS:-1}
    window=${KORVANE_BENCH_WINDOW:-3}
else
    play_runs=${KORVANE_BENCH_RUNS:-3}
    open_runs=${KORVANE_BENCH_OPEN_RUNS:-9}
    window=${KORVANE_BENCH_WINDOW:-10}
fi

log() { echo "bench: $*" >&2; }
die() {
    log "$*"
    exit 1
}

# ---------------------------------------------------------------------------------------------
# Outside the desktop: build, make the media, then come back in through with-desktop.sh.
if ((!inside)); then
    dir=${1:-build}
    shift || true
    [[ "$dir" = /* ]] || dir="$root/$dir" # as scripts/build.sh
    for tool in cmake sox gst-launch-1.0 xdotool pactl; do
        command -v "$tool" >/dev/null || die "$tool is missing"
    done
    if [[ ! -f "$dir/CMakeCache.txt" ]]; then
        log "configuring $dir"
        cmake -S "$root" -B "$dir" -G Ninja -DKORVANE_TESTS=OFF >&2
    fi
    log "building bench_open floor_open korvane in $dir"
    cmake --build "$dir" --target bench_open floor_open korvane -j "${KORVANE_BUILD_JOBS:-$(nproc)}" >&2

    # The program keeps its file dialog, which keeps watching every folder it has listed on
    # the way to the file; a busy /tmp (other desktops, builds) then costs it CPU while idle.
    media=$(mktemp -d "${KORVANE_BENCH_MEDIA_DIR:-/var/tmp}/korvane-bench.XXXXXX")
    trap 'rm -rf "$media"' EXIT

    # 20 s of 440 Hz, 16-bit stereo at 44.1 kHz, at half scale.
    sox -n -r 44100 -c 2 -b 16 "$media/tone.wav" synth 20 sine 440 vol 0.5

    # A Standard MIDI File, format 0: a C major scale of 250 ms notes on the piano.
    # 500 ticks a quarter at 500000 us a quarter: one tick is one millisecond.
    # shellcheck disable=SC2059 # the bytes are escapes in the format on purpose
    {
        printf '\x00\xff\x51\x03\x07\xa1\x20' # tempo
        printf '\x00\xc0\x00'                 # program 0
        for key in 3c 3e 40 41 43 45 47 48; do
            printf "\\x00\\x90\\x$key\\x60\\x81\\x7a\\x80\\x$key\\x40" # on, 250 ticks, off
        done
        printf '\x00\xff\x2f\x00' # end of track
    } >"$media/track.bin"
    track_len=$(stat -c %s "$media/track.bin")
    # shellcheck disable=SC2059
    {
        printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xf4'
        printf 'MTrk'
        printf "\\x$(printf %02x $((track_len >> 24 & 255)))\\x$(printf %02x $((track_len >> 16 & 255)))"
        printf "\\x$(printf %02x $((track_len >> 8 & 255)))\\x$(printf %02x $((track_len & 255)))"
        cat "$media/track.bin"
    } >"$media/scale.mid"
    rm -f "$media/track.bin"

    # 10 s of 640x480 motion JPEG at 25 fps with 44.1 kHz stereo PCM.
    gst-launch-1.0 -q videotestsrc num-buffers=250 pattern=ball \
        ! video/x-raw,width=640,height=480,framerate=25/1 ! jpegenc ! avimux name=mux \
        ! filesink location="$media/clip.avi" \
        audiotestsrc num-buffers=100 samplesperbuffer=4410 freq=440 \
        ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! mux. >&2

    inner=(bash "$root/bench/run.sh" --inside "$dir" "$media/tone.wav" "$media/scale.mid" "$media/clip.avi" "$@")
    ((quick)) && inner+=(--quick)
    if [[ -n "${DISPLAY:-}" && -n "${PULSE_SERVER:-}" ]]; then
        "${inner[@]}"
    else
        "$root/scripts/with-desktop.sh" "${inner[@]}"
    fi
    exit $?
fi

# ---------------------------------------------------------------------------------------------
# Inside the desktop: $1 is the build folder, $2 the 20 s wav, then the files to open.
dir=$1
wav=$2
shift
files=("$@")
bench_open=$dir/bench/bench_open
floor_open=$dir/bench/floor_open
korvane=$dir/src/korvane
tck=$(getconf CLK_TCK)

started=() # pids this script started; all stopped on the way out
stop_started() {
    local pid
    for pid in "${started[@]+"${started[@]}"}"; do
        kill -0 "$pid" 2>/dev/null || continue
        kill -TERM "$pid" 2>/dev/null
        for _ in $(seq 30); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    started=()
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-run.XXXXXX")
trap 'stop_started; rm -rf "$scratch"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# utime + stime of the whole process, in clock ticks (fields 14 and 15 of /proc/PID/stat).
cpu_ticks() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    read -r -a f <<<"$stat"
    echo $((f[11] + f[12]))
}
peak_rss_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# CPU share of one core (percent) over the next $window seconds, and VmHWM in kB after it.
sample() {
    local pid=$1 t0 c0 t1 c1
    t0=$EPOCHREALTIME
    c0=$(cpu_ticks "$pid")
    sleep "$window"
    c1=$(cpu_ticks "$pid")
    t1=$EPOCHREALTIME
    awk -v c="$((c1 - c0))" -v hz="$tck" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%.2f", 100 * c / hz / (t1 - t0) }'
    echo " $(peak_rss_kb "$pid")"
}

# Whether a stream of this process plays (an uncorked sink input) on the sound server.
playing_stream() {
    pactl list sink-inputs 2>/dev/null | awk -v pid="$1" '
        /^Sink Input/ { corked = "" } /Corked: no/ { corked = "no" }
        /application.process.id = / { gsub(/"/, "", $3); if ($3 == pid && corked == "no") found = 1 }
        END { exit !found }'
}

wait_for() { # SECONDS CMD...: polls every 0.1 s
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# --- machine
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "## Korvane benchmarks"
echo
echo "Machine: $(nproc) CPUs, ${cpu_model:-unknown CPU}; $(uname -sr);" \
    "GStreamer $(gst-launch-1.0 --gst-version | awk '{ print $NF }')." \
    "Open: median of $open_runs after a warm-up; playing: median of $play_runs, ${window} s windows."
echo

# --- open
log "opening ${#files[@]} files $open_runs times each with the device, then with playbin"
"$bench_open" -n "$open_runs" "${files[@]}" >"$scratch/device.tsv" || log "bench_open: some files failed"
"$floor_open" -n "$open_runs" "${files[@]}" >"$scratch/floor.tsv" || log "floor_open: some files failed"
echo "### Opening a file (ms, median [min–max])"
echo
echo "| file | Korvane open | playbin floor open | ratio | Korvane close | playbin floor close | ratio |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
for file in "${files[@]}"; do
    d=$(awk -F'\t' -v f="$file" '$1 == f' "$scratch/device.tsv")
    r=$(awk -F'\t' -v f="$file" '$1 == f' "$scratch/floor.tsv")
    name=$(basename "$file")
    if [[ -z "$d" || -z "$r" ]]; then
        echo "| $name | ${d:+ok}${d:-failed} | ${r:+ok}${r:-failed} | | | | |"
        continue
    fi
    IFS=$'\t' read -r _ _ dom domin domax dcm dcmin dcmax <<<"$d"
    IFS=$'\t' read -r _ _ rom romin romax rcm rcmin rcmax <<<"$r"
    echo "| $name | $dom [$domin–$domax] | $rom [$romin–$romax] | $(ratio "$dom" "$rom")" \
        "| $dcm [$dcmin–$dcmax] | $rcm [$rcmin–$rcmax] | $(ratio "$dcm" "$rcm") |"
done
echo

# --- playing
korvane_window() {
    xdotool search --all --onlyvisible --pid "$1" --name '^Korvane$' 2>/dev/null | head -n1
}
# A window of the program, other than the main one, that has the keyboard focus.
focused_dialog() {
    local active
    active=$(xdotool getactivewindow 2>/dev/null) || return 1
    [[ "$active" != "$2" && "$(xdotool getwindowpid "$active" 2>/dev/null)" == "$1" ]] || return 1
    echo "$active"
}
title_is() { [[ "$(xdotool getwindowname "$1" 2>/dev/null)" == "$2" ]]; }
click() { xdotool mousemove --window "$1" "$2" "$3" sleep 0.1 click 1; }

# Starts the program, loads $wav through its dialog and plays it; sets pid and main.
start_korvane() {
    local home=$scratch/home-$1
    mkdir -p "$home"
    # Started in its quiet home: the dialog first lists the working folder.
    (cd "$home" && exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        XDG_STATE_HOME="$home/.local/state" QT_QPA_PLATFORM=xcb \
        "$korvane" >"$scratch/korvane-$1.log" 2>&1 </dev/null) &
    pid=$!
    started+=("$pid")
    wait_for 20 korvane_window "$pid" || return 1
    main=$(korvane_window "$pid")
    click "$main" 95 20 # Load file
    wait_for 10 focused_dialog "$pid" "$main" || return 1
    xdotool type --delay 15 -- "$wav"
    xdotool key --clearmodifiers Return
    wait_for 10 title_is "$main" "$(basename "$wav")" || return 1
    click "$main" 43 59 # Play
    wait_for 5 playing_stream "$pid" || log "no playing stream from Korvane after Play"
}

log "playing $(basename "$wav"): $play_runs runs of ${window} s windows"
: >"$scratch/play.txt"
for run in $(seq "$play_runs"); do
    start_korvane "$run" || die "could not load and play the wav in Korvane (run $run): $(cat "$scratch/korvane-$run.log")"
    sleep 1
    read -r k_cpu k_rss < <(sample "$pid")
    playing_stream "$pid" || log "Korvane's stream was not playing at the end of the window"
    click "$main" 81 59 # Pause
    sleep 1
    read -r i_cpu _ < <(sample "$pid")
    stop_started

    gst-launch-1.0 playbin uri="file://$wav" audio-sink=pulsesink video-sink=fakesink \
        >"$scratch/gst-$run.log" 2>&1 </dev/null &
    ref=$!
    started+=("$ref")
    wait_for 10 grep -q 'Setting pipeline to PLAYING' "$scratch/gst-$run.log" ||
        die "gst-launch-1.0 did not start playing: $(cat "$scratch/gst-$run.log")"
    wait_for 5 playing_stream "$ref" || log "no playing stream from gst-launch-1.0"
    sleep 1
    read -r g_cpu g_rss < <(sample "$ref")
    stop_started
    echo "$k_cpu $k_rss $i_cpu $g_cpu $g_rss" >>"$scratch/play.txt"
    log "run $run: Korvane ${k_cpu}% ${k_rss} kB, idle ${i_cpu}%; gst-launch ${g_cpu}% ${g_rss} kB"
done

col() { awk -v c="$1" '{ print $c }' "$scratch/play.txt" | median; }
k_cpu=$(col 1)
k_rss=$(awk -v k="$(col 2)" 'BEGIN { printf "%.1f", k / 1024 }')
i_cpu=$(col 3)
g_cpu=$(col 4)
g_rss=$(awk -v k="$(col 5)" 'BEGIN { printf "%.1f", k / 1024 }')

echo "### Playing a 20 s 440 Hz wav (44.1 kHz stereo) to pulsesink"
echo
echo "| measure | Korvane | gst-launch-1.0 playbin | ratio |"
echo "| --- | --- | --- | --- |"
echo "| CPU, % of one core, over ${window} s of playing | $k_cpu | $g_cpu | $(ratio "$k_cpu" "$g_cpu") |"
echo "| peak RSS (VmHWM), MiB | $k_rss | $g_rss | $(ratio "$k_rss" "$g_rss") |"
echo "| CPU, % of one core, over ${window} s loaded and paused | $i_cpu | | |"
