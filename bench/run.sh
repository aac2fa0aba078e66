#!/usr/bin/env bash
# Korvane's benchmarks, printed as Markdown tables, each figure next to its references from the
# same run and their ratio:
#  - opening a file: the program's device, GstMediaDevice in the media helper (bench_open
#    --remote), against a bare playbin (floor_open), one process per file, with the threads and
#    memory the first open adds to the process that runs the pipeline (MIDI against wave);
#  - start-up: process start to the X server mapping its window (probe_mapped), against a bare
#    Qt window with the same controls (bench_floor_window), Audacious, qmmp and mpv;
#  - seeking: slider released to the new position heard on the sink's monitor (bench_seek),
#    against the device's own seek() + play();
#  - how soon the sound comes (bench_latency): Play some seconds after the load, resume after
#    a pause, a slider release, the first play by a drag and the repeat's restart, against mpv
#    driven over its IPC socket on the same sound server; once per sound server, then the
#    play, resume and slider cases again on a sink that nobody records (bench_latency
#    --no-reader);
#  - the hand-over (bench_handover): a second `korvane FILE` to the running window, to the
#    first sound, beside `audacious FILE`;
#  - playing a wav in the real program, driven through its window with xdotool, against
#    gst-launch-1.0 playbin, mpv --no-video and ffplay -nodisp: CPU share of one core, peak RSS;
#  - idle: loaded and paused, and with nothing loaded;
#  - video: CPU while playing a 640x480 MJPEG .avi, against mpv (--vo=x11) and ffplay;
#  - the goals, met or not;
#  - then bench/memory.sh, bench/first_run.sh and bench/growth.sh, each with its own tables
#    and goals (see there).
#
#   bench/run.sh [--quick] [BUILD_DIR [FILE...]]
#
# BUILD_DIR (relative to the source tree) defaults to build; it is configured when it has no
# CMakeCache.txt, and the benchmark targets are built. FILEs are opened in addition to the
# .wav, .mid and .avi made here. Runs inside scripts/with-desktop.sh unless DISPLAY and
# KORVANE_DESKTOP_DIR are both set (a desk made it). The peers (audacious qmmp mpv ffmpeg) come from
# `scripts/deps.sh bench`; a peer that is missing is skipped with a note. --quick (a smoke
# test, about two minutes) runs everything once with short windows and
# skips the peers that are only start-up and video references.
#
# KORVANE_BENCH_RUNS: playing, start-up, seek and idle measurements (default 7; --quick: 1).
# KORVANE_BENCH_STARTUP_RUNS: start-up runs of Korvane and the bare window in each of the three
#   sessions, taken in turn (default 15; --quick: 1): a start wanders by tens of ms here.
# KORVANE_BENCH_VIDEO_RUNS: video measurements (default 5; --quick: 1).
# KORVANE_BENCH_OPEN_RUNS: timed opens per file after the warm-up (default 9; --quick: 1).
# KORVANE_BENCH_WINDOW: seconds each playing CPU window lasts (default 8; --quick: 2).
# KORVANE_BENCH_IDLE_WINDOW: seconds each idle CPU window lasts (default 10; --quick: 2).
# KORVANE_BENCH_VIDEO_WINDOW: seconds each video CPU window lasts (default 6; --quick: 2).
# KORVANE_BENCH_MEDIA_DIR: where the media are made (default /var/tmp, away from busy /tmp).
# KORVANE_BENCH_LATENCY_WAITS: seconds between the load and Play (default "0 2 10"; --quick:
#   "0 1"); the last one is also the wait before the first play by a drag.
# KORVANE_BENCH_LATENCY_PAUSE: seconds paused before the resume (default 5; --quick: 1).
# KORVANE_BENCH_LATENCY_LOOPS: repeat loops measured (default 8; --quick: 2).
# KORVANE_BENCH_SOUND_SERVERS: the sound servers bench_latency runs on, each in a desktop of
#   its own (default "pulseaudio pipewire"; the first is the one everything else runs on).
# KORVANE_BENCH_RESULTS: where a full run's tables are written besides the standard output
#   (default bench/RESULTS.md, replaced when the run succeeds; "-" for none). A --quick run
#   writes none.
set -euo pipefail
# Its desk runs as the caller, who owns the media, the scratch folders and the results it writes;
# KORVANE_DESK=user gives it a desk user's session instead (scripts/with-desktop.sh).
export KORVANE_DESK=${KORVANE_DESK:-caller}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

quick=0
inside=0
latency_only=0
args=()
for arg in "$@"; do
    case $arg in
    --quick) quick=1 ;;
    --inside) inside=1 ;; # internal: already within the desktop
    --latency-only) latency_only=1 ;; # internal: only the sound start, on another server
    -h | --help)
        sed -n '2,51p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) args+=("$arg") ;;
    esac
done
set -- "${args[@]+"${args[@]}"}"

if ((quick)); then
    play_runs=${KORVANE_BENCH_RUNS:-1}
    startup_runs=${KORVANE_BENCH_STARTUP_RUNS:-1}
    video_runs=${KORVANE_BENCH_VIDEO_RUNS:-1}
    open_runs=${KORVANE_BENCH_OPEN_RUNS:-1}
    window=${KORVANE_BENCH_WINDOW:-2}
    idle_window=${KORVANE_BENCH_IDLE_WINDOW:-2}
    video_window=${KORVANE_BENCH_VIDEO_WINDOW:-2}
    latency_waits=${KORVANE_BENCH_LATENCY_WAITS:-0 1}
    latency_pause=${KORVANE_BENCH_LATENCY_PAUSE:-1}
    latency_loops=${KORVANE_BENCH_LATENCY_LOOPS:-2}
    latency_tick=1
    latency_settle=1
else
    play_runs=${KORVANE_BENCH_RUNS:-7}
    startup_runs=${KORVANE_BENCH_STARTUP_RUNS:-15}
    video_runs=${KORVANE_BENCH_VIDEO_RUNS:-5}
    open_runs=${KORVANE_BENCH_OPEN_RUNS:-9}
    window=${KORVANE_BENCH_WINDOW:-8}
    idle_window=${KORVANE_BENCH_IDLE_WINDOW:-10}
    video_window=${KORVANE_BENCH_VIDEO_WINDOW:-6}
    latency_waits=${KORVANE_BENCH_LATENCY_WAITS:-0 2 10}
    latency_pause=${KORVANE_BENCH_LATENCY_PAUSE:-5}
    latency_loops=${KORVANE_BENCH_LATENCY_LOOPS:-8}
    latency_tick=3
    latency_settle=2
fi
read -r -a servers <<<"${KORVANE_BENCH_SOUND_SERVERS:-pulseaudio pipewire}"

log() { echo "bench: $*" >&2; }
die() {
    log "$*"
    exit 1
}

# ---------------------------------------------------------------------------------------------
# A full run's tables also go to the results file, headed by the commit they were measured at;
# the file holds the latest successful run only, so a failed run leaves the last one in place.
results=${KORVANE_BENCH_RESULTS:-$root/bench/RESULTS.md}
if ((!inside && !quick)) && [[ "$results" != - && -z "${KORVANE_BENCH_WRITING:-}" ]]; then
    commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$root" diff --quiet HEAD -- src bench ':!bench/RESULTS.md' 2>/dev/null || commit+=" with local changes"
    partial=$results.partial
    set +e
    {
        echo "# Benchmark results"
        echo
        echo "The latest run of \`bench/run.sh\` on this machine, the program at $commit," \
            "$(date -u +'%Y-%m-%d %H:%M UTC'); \`bench/README.md\` says how each figure is taken." \
            "Ratios are what counts; absolute times are context, and figures of other or busier" \
            "machines are not comparable."
        echo
        KORVANE_BENCH_WRITING=1 bash "${BASH_SOURCE[0]}" "$@"
    } | tee "$partial"
    status=${PIPESTATUS[0]}
    set -e
    if ((status == 0)); then
        mv "$partial" "$results"
        log "tables written to $results"
    else
        log "the run failed; its tables are in $partial, $results is unchanged"
    fi
    exit "$status"
fi

# ---------------------------------------------------------------------------------------------
# Outside the desktop: build, make the media, then come back in through with-desktop.sh.
if ((!inside)); then
    dir=${1:-build}
    shift || true
    [[ "$dir" = /* ]] || dir="$root/$dir" # as scripts/build.sh
    for tool in cmake sox gst-launch-1.0 xdotool pactl parec; do
        command -v "$tool" >/dev/null || die "$tool is missing"
    done
    targets=(bench_open bench_open_window floor_open bench_seek bench_latency bench_handover bench_floor_window
             probe_mapped bench_stats bench_layout korvane)
    log "building ${targets[*]} in $dir"
    build_args=()
    for target in "${targets[@]}"; do
        build_args+=(--target "$target")
    done
    [[ -f "$dir/CMakeCache.txt" ]] || build_args+=(-DKORVANE_TESTS=OFF)
    KORVANE_BUILD_JOBS=${KORVANE_BUILD_JOBS:-$(nproc)} "$root/scripts/build.sh" "$dir" \
        "${build_args[@]}" >&2

    # The peers come from Debian's packages (scripts/deps.sh bench); a missing one is skipped.
    if ((!quick)); then
        for peer in audacious qmmp mpv ffplay; do
            command -v "$peer" >/dev/null || log "$peer is not installed (scripts/deps.sh bench); skipped"
        done
    fi

    # The program keeps its file dialog, which keeps watching every folder it has listed on
    # the way to the file; a busy /tmp (other desktops, builds) then costs it CPU while idle.
    media=$(mktemp -d "${KORVANE_BENCH_MEDIA_DIR:-/var/tmp}/korvane-bench.XXXXXX")
    trap 'rm -rf "$media"' EXIT

    # 20 s of 440 Hz, 16-bit stereo at 44.1 kHz, at half scale.
    sox -n -r 44100 -c 2 -b 16 "$media/tone.wav" synth 20 sine 440 vol 0.5
    # 10 s of 440 Hz, then 10 s of 880 Hz: where playback is can be heard.
    sox -n -r 44100 -c 2 -b 16 "$media/low.wav" synth 10 sine 440 vol 0.5
    sox -n -r 44100 -c 2 -b 16 "$media/high.wav" synth 10 sine 880 vol 0.5
    sox "$media/low.wav" "$media/high.wav" "$media/two-tones.wav"
    rm -f "$media/low.wav" "$media/high.wav"
    export KORVANE_BENCH_SEEK_FILE=$media/two-tones.wav
    # 1 s of 440 Hz, whole cycles: a repeat's restart is heard as the silence before it.
    sox -n -r 44100 -c 2 -b 16 "$media/short.wav" synth 1 sine 440 vol 0.5
    export KORVANE_BENCH_SHORT_FILE=$media/short.wav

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
    if [[ -n "${DISPLAY:-}" && -n "${KORVANE_DESKTOP_DIR:-}" ]]; then
        "${inner[@]}"
        exit $?
    fi
    status=0
    KORVANE_SOUND_SERVER=${servers[0]} "$root/scripts/with-desktop.sh" "${inner[@]}" || status=$?
    # The sound start once more on each other server, with its own goals table.
    for server in "${servers[@]:1}"; do
        case $server in
        pipewire) needs=(pipewire wireplumber pipewire-pulse) ;;
        *) needs=("$server") ;;
        esac
        absent=""
        for tool in "${needs[@]}"; do command -v "$tool" >/dev/null || absent+=" $tool"; done
        if [[ -n "$absent" ]]; then
            log "$server is not installed (missing:$absent); the sound start is not measured on it"
            continue
        fi
        KORVANE_SOUND_SERVER=$server "$root/scripts/with-desktop.sh" "${inner[@]}" --latency-only ||
            status=$?
    done
    # Memory through the window, the first run with an empty cache, growth with length: each
    # in a desktop of its own, with its own goals table.
    for part in memory first_run growth; do
        extra=("$root/bench/$part.sh" "$dir")
        ((quick)) && extra+=(--quick)
        if ! bash "${extra[@]}"; then
            # Known fault, open: in a fresh home after the wave's first runs, the libav AVI's
            # first run is not seen to make its stream. The smoke says so; a full run fails.
            if ((quick)) && [[ "$part" == first_run ]]; then
                log "KNOWN FAULT: the first-run part failed (see bench/README.md, 'Known faults')"
            else
                status=1
            fi
        fi
    done
    exit $status
fi

# ---------------------------------------------------------------------------------------------
# Inside the desktop: $1 is the build folder, $2 the 20 s wav, then the files to open.
dir=$1
wav=$2
shift
files=("$@")
bench_open=$dir/bench/bench_open
floor_open=$dir/bench/floor_open
bench_seek=$dir/bench/bench_seek
floor_window=$dir/bench/bench_floor_window
probe_mapped=$dir/bench/probe_mapped
stats=$dir/bench/bench_stats
layout=$dir/bench/bench_layout
bench_latency=$dir/bench/bench_latency
bench_handover=$dir/bench/bench_handover
korvane=$dir/src/korvane
seek_file=${KORVANE_BENCH_SEEK_FILE:?}
short_file=${KORVANE_BENCH_SHORT_FILE:?}
midi="" avi=""
for file in "${files[@]}"; do
    case $file in
    *.mid) [[ -n "$midi" ]] || midi=$file ;;
    *.avi) [[ -n "$avi" ]] || avi=$file ;;
    esac
done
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

median() { "$stats" median; }
ratio() { "$stats" ratio "$1" "$2" | tr -d '\n'; }

# A process and its children (Korvane's media helper plays for it), one PID a line.
family() {
    echo "$1"
    pgrep -P "$1" 2>/dev/null || true
}

# utime + stime of the whole process and its children, in clock ticks (fields 14 and 15 of
# /proc/PID/stat).
cpu_ticks() {
    local stat total=0 p
    for p in $(family "$1"); do
        stat=$(<"/proc/$p/stat") || continue
        stat=${stat##*) }
        read -r -a f <<<"$stat"
        total=$((total + f[11] + f[12]))
    done
    echo "$total"
}
peak_rss_kb() {
    local p
    for p in $(family "$1"); do cat "/proc/$p/status" 2>/dev/null; done |
        awk '/^VmHWM:/ { kb += $2 } END { print kb + 0 }'
}

# CPU share of one core (percent) over the next SECONDS (default $window), and VmHWM in kB
# after it (the process's and its children's).
sample() {
    local pid=$1 t0 c0 t1 c1
    t0=$EPOCHREALTIME
    c0=$(cpu_ticks "$pid")
    sleep "${2:-$window}"
    c1=$(cpu_ticks "$pid")
    t1=$EPOCHREALTIME
    "$stats" share "$((c1 - c0))" "$tck" "$t0" "$t1" | tr -d '\n'
    echo " $(peak_rss_kb "$pid")"
}

# Whether a stream of this process (or of its child) plays (an uncorked sink input) on the
# sound server.
playing_stream() {
    pactl list sink-inputs 2>/dev/null | awk -v pids=" $(family "$1" | tr '\n' ' ')" '
        /^Sink Input/ { corked = "" } /Corked: no/ { corked = "no" }
        /application.process.id = / { gsub(/"/, "", $3); if (index(pids, " " $3 " ") && corked == "no") found = 1 }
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
    "Open: median of $open_runs after a warm-up; start-up, seek, playing and idle: median of" \
    "$play_runs (${window} s playing windows, ${idle_window} s idle windows); video: median of" \
    "$video_runs, ${video_window} s windows."
echo


goals=() # "goal|ratio|limit" lines for the last table
goal() { # TEXT RATIO LIMIT
    goals+=("$1|$2|$3")
}
peer_note=()
have() { command -v "$1" >/dev/null 2>&1; }
mib() { "$stats" mib "$1"; }

# A quiet home for one program: its settings there, and started from there.
home_for() {
    local home=$scratch/home-$1
    mkdir -p "$home"
    echo "$home"
}
# Replaces the calling shell, so call it in a subshell (&, $(...)): $! is then the program.
in_home() { # HOME CMD...: runs CMD with every per-user folder inside HOME, from HOME
    local home=$1
    shift
    cd "$home" || exit 1
    exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        XDG_STATE_HOME="$home/.local/state" QT_QPA_PLATFORM=xcb "$@"
}

print_goals() { # the goals table and the notes
    echo "### Goals"
    echo
    echo "| goal | figure | limit | met |"
    echo "| --- | --- | --- | --- |"
    for g in "${goals[@]}"; do
        IFS='|' read -r text figure limit <<<"$g"
        met=$("$stats" met "$figure" "$limit")
        echo "| $text | $figure | $limit | $met |"
    done
    echo
    if ((${#peer_note[@]})); then
        echo "Notes:"
        for n in "${peer_note[@]}"; do echo "- $n"; done
        echo
    fi
}

# --- how soon the sound comes, against mpv on the same sound server
latency() {
    local server args=()
    server=$(pactl info 2>/dev/null | sed -n 's/^Server Name: //p')
    args=(-n "$play_runs" --waits "$latency_waits" --pause "$latency_pause"
        --drag-wait "${latency_waits##* }" --tick "$latency_tick" --loops "$latency_loops"
        --settle "$latency_settle"
        --korvane "$korvane" --scratch "$(home_for "latency")" --goals "$scratch/latency-goals")
    if ! have mpv; then
        args+=(--no-mpv)
        peer_note+=("mpv: not installed, the sound start has no reference on ${server:-this server}")
    fi
    log "how soon the sound comes on ${server:-the sound server}: $play_runs runs of each case"
    : >"$scratch/latency-goals"
    # A slow figure is only reported; the run fails only when the benchmark itself cannot run.
    "$bench_latency" "${args[@]}" "$wav" "$seek_file" "$short_file" 2>"$scratch/latency.log" ||
        die "bench_latency: $(tail -n3 "$scratch/latency.log")"
    # The same starts on a sink that nobody records: its monitor read without a latency of
    # its own, so that the sink renders at what the players' streams ask for.
    log "how soon the sound comes on ${server:-the sound server}, a sink that nobody records"
    "$bench_latency" "${args[@]}" --no-reader --cases play,resume,seek \
        "$wav" "$seek_file" "$short_file" 2>"$scratch/latency-no-reader.log" ||
        die "bench_latency --no-reader: $(tail -n3 "$scratch/latency-no-reader.log")"
    local line
    while IFS= read -r line; do goals+=("$line"); done <"$scratch/latency-goals"
}
if ((latency_only)); then
    latency
    print_goals
    exit 0
fi

# --- open, and what an open adds
log "opening ${#files[@]} files $open_runs times each with the device, then with playbin"
: >"$scratch/device.tsv"
: >"$scratch/floor.tsv"
for file in "${files[@]}"; do # one process per file: the first open's threads and memory
    "$bench_open" --remote -n "$open_runs" "$file" >>"$scratch/device.tsv" || log "bench_open: $file failed"
    "$floor_open" -n "$open_runs" "$file" >>"$scratch/floor.tsv" || log "floor_open: $file failed"
done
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
    IFS=$'\t' read -r _ _ dom domin domax dcm dcmin dcmax _ <<<"$d"
    IFS=$'\t' read -r _ _ rom romin romax rcm rcmin rcmax _ <<<"$r"
    echo "| $name | $dom [$domin–$domax] | $rom [$romin–$romax] | $(ratio "$dom" "$rom")" \
        "| $dcm [$dcmin–$dcmax] | $rcm [$rcmin–$rcmax] | $(ratio "$dcm" "$rcm") |"
    goal "open $name ≤ 1.2× playbin floor" "$(ratio "$dom" "$rom")" 1.2
done
echo

# --- the same opens as the user meets them: Return in the dialog to the window answering input
log "opening ${#files[@]} files $open_runs times each through the window, then with mpv's loadfile"
open_window_args=(-n "$open_runs" --korvane "$korvane" --floor "$floor_open"
    --scratch "$(home_for "open-window")" --goals "$scratch/open-window-goals")
have mpv || open_window_args+=(--no-mpv)
: >"$scratch/open-window-goals"
"$dir/bench/bench_open_window" "${open_window_args[@]}" "${files[@]}" 2>"$scratch/open-window.log" ||
    die "bench_open_window: $(tail -n3 "$scratch/open-window.log")"
while IFS= read -r line; do goals+=("$line"); done <"$scratch/open-window-goals"

# Threads and VmRSS the first open of a file adds to its process (fields 9-12 of the tsv), the
# first open's time (13) and, for the device, VmRSS while its last timed open is open (14).
open_row() { awk -F'\t' -v f="$2" '$1 == f' "$scratch/$1.tsv"; }
added() { # TSV FILE: "threads kB open_ms first_open_ms later_kB"
    open_row "$1" "$2" | awk -F'\t' '{ print $11 - $9, $12 - $10, $3, $13, ($14 == "" ? 0 : $14) }'
}
if [[ -n "$midi" ]] && [[ -n "$(open_row device "$midi")" && -n "$(open_row device "$wav")" ]]; then
    # The same opens with a pause after each close, as a user leaves one: the synthesiser for the
    # next MIDI file is made meanwhile, where an open right after a close waits for it.
    : >"$scratch/paused.tsv"
    for file in "$midi" "$wav"; do
        "$bench_open" --remote --pause 200 -n "$open_runs" "$file" >>"$scratch/paused.tsv" ||
            log "bench_open --pause: $file failed"
    done
    read -r mt mk mo mf ml < <(added device "$midi")
    read -r wt wk wo wf wl < <(added device "$wav")
    read -r fmt fmk fmo fmf _ < <(added floor "$midi")
    read -r fwt fwk fwo fwf _ < <(added floor "$wav")
    echo "### What opening MIDI adds, against a wave (one process per file; /proc/self/status)"
    echo
    echo "| measure | Korvane MIDI | Korvane wave | MIDI − wave | playbin floor MIDI | playbin floor wave |"
    echo "| --- | --- | --- | --- | --- | --- |"
    echo "| threads added by the first open | $mt | $wt | $((mt - wt)) | $fmt | $fwt |"
    echo "| VmRSS added by the first open, MiB | $(mib "$mk") | $(mib "$wk") | $(mib $((mk - wk))) | $(mib "$fmk") | $(mib "$fwk") |"
    echo "| VmRSS at the last open, MiB | $(mib "$ml") | $(mib "$wl") | $(mib $((ml - wl))) | | |"
    echo "| open time, ms (median) | $mo | $wo | ratio $(ratio "$mo" "$wo") | $fmo | $fwo |"
    read -r _ _ pmo _ < <(added paused "$midi")
    read -r _ _ pwo _ < <(added paused "$wav")
    if [[ -n "$pmo" && -n "$pwo" ]]; then
        echo "| open time 200 ms after the close, ms (median) | $pmo | $pwo | ratio $(ratio "$pmo" "$pwo") | | |"
        goal "MIDI open 200 ms after a close ≤ 1.2× wave open" "$(ratio "$pmo" "$pwo")" 1.2
    fi
    echo "| first open of the process, ms | $mf | $wf | ratio $(ratio "$mf" "$wf") | $fmf | $fwf |"
    echo "| worst close, ms | $(open_row device "$midi" | cut -f8) | $(open_row device "$wav" | cut -f8) | | $(open_row floor "$midi" | cut -f8) | $(open_row floor "$wav" | cut -f8) |"
    echo
    goal "MIDI open time ≤ 1.2× wave open" "$(ratio "$mo" "$wo")" 1.2
    goal "first MIDI open ≤ 2× first wave open" "$(ratio "$mf" "$wf")" 2
    goal "MIDI open: extra threads ≤ 4 (figure: count)" "$((mt - wt))" 4
fi

# --- start-up
korvane_window() {
    xdotool search --all --onlyvisible --pid "$1" --name '^Korvane$' 2>/dev/null | head -n1
}
startup_rows=()
startup() { # LABEL CMD...: median min max of process start to window mapped
    local label=$1 home out
    shift
    home=$(home_for "start-$label")
    if ! have "$1"; then
        peer_note+=("$label: not installed, skipped")
        return
    fi
    log "start-up of $label: $play_runs runs after a warm-up"
    if out=$(in_home "$home" "$probe_mapped" -n "$play_runs" -- "$@" 2>"$scratch/probe-$label.log"); then
        startup_rows+=("$label|$out")
    else
        peer_note+=("$label: no window mapped ($(tail -n1 "$scratch/probe-$label.log"))")
    fi
}
# Korvane and the bare Qt window in turn (one probe_mapped, round after round), in the sessions
# a start meets: a kept home with a session bus, a fresh home, and no session bus at all.
session_rows=()
session_pair() { # LABEL WHAT HOME ENV_ARGS... [-- PROBE_OPTIONS...]
    local label=$1 what=$2 home=$3 out
    shift 3
    local vars=() options=()
    while (($#)) && [[ "$1" != -- ]]; do vars+=("$1"); shift; done
    (($#)) && shift
    options=("$@")
    log "start-up, $what: Korvane and the bare Qt window in turn, $startup_runs runs each"
    if out=$(in_home "$home" env "${vars[@]}" "$probe_mapped" -n "$startup_runs" \
        "${options[@]+"${options[@]}"}" -- "$korvane" -- "$floor_window" \
        2>"$scratch/probe-$what.log"); then
        session_rows+=("$label|$what|${out//$'\n'/ }")
    else
        peer_note+=("start-up, $what: no window mapped ($(tail -n1 "$scratch/probe-$what.log"))")
    fi
}
session_startups() {
    local bus_pid address
    dbus-daemon --session --nofork --print-address=1 >"$scratch/session-bus" 2>/dev/null &
    bus_pid=$!
    started+=("$bus_pid")
    wait_for 10 grep -q . "$scratch/session-bus" || die "the session bus for the start-up did not start"
    address=$(head -n1 "$scratch/session-bus")
    # One home for both programs: the bare window keeps nothing in it.
    session_pair "kept home, session bus running" "kept home" "$(home_for start-kept)" \
        DBUS_SESSION_BUS_ADDRESS="$address"
    mkdir -p "$scratch/fresh-homes"
    session_pair "fresh home (new and empty for every run), session bus running" "fresh home" \
        "$(home_for start-fresh)" DBUS_SESSION_BUS_ADDRESS="$address" \
        -- --fresh-home "$scratch/fresh-homes"
    kill "$bus_pid" 2>/dev/null || true
    # No address and no per-user socket: libdbus autolaunches a bus through dbus-launch (Qt's
    # accessibility asks for the session bus while the window is made); --reap stops it after
    # every run, so every run starts one.
    local none="no session bus running (libdbus autolaunches one; stopped after every run)"
    if ! have dbus-launch; then
        none="no session bus running (dbus-launch is not installed: none is started)"
        peer_note+=("start-up without a session bus: dbus-launch (dbus-x11) is missing, libdbus cannot autolaunch")
    fi
    session_pair "$none" "no session bus" "$(home_for start-nobus)" \
        -u DBUS_SESSION_BUS_ADDRESS -- --reap
    echo "### Start-up in three sessions: Korvane and the bare Qt window in turn (ms, median [min–max] of $startup_runs)"
    echo
    echo "| session | Korvane | bare Qt window | ratio |"
    echo "| --- | --- | --- | --- |"
    local row label what out k kl kh f fl fh
    for row in "${session_rows[@]}"; do
        IFS='|' read -r label what out <<<"$row"
        read -r k kl kh f fl fh <<<"$out"
        echo "| $label | $k [$kl–$kh] | $f [$fl–$fh] | $(ratio "$k" "$f") |"
        goal "start-up ≤ 1.2× bare Qt window, $what" "$(ratio "$k" "$f")" 1.2
    done
    echo
}
if [[ -x "$probe_mapped" ]]; then
    startup Korvane "$korvane"
    startup "bare Qt window" "$floor_window"
    if ((!quick)); then
        startup Audacious audacious
        startup qmmp qmmp
        startup "mpv --idle --force-window" mpv --no-config --idle --force-window
        startup "mpv --idle --force-window --vo=x11" mpv --no-config --idle --force-window --vo=x11
    fi
    echo "### Start-up: process start to its window mapped on the X server (ms, median [min–max])"
    echo
    echo "| program | start-up | ratio to Korvane |"
    echo "| --- | --- | --- |"
    k_start="" best_peer="" best_peer_label=""
    for row in "${startup_rows[@]}"; do
        IFS='|' read -r label out <<<"$row"
        read -r med lo hi <<<"$out"
        [[ "$label" == Korvane ]] && k_start=$med
        if [[ "$label" != Korvane && "$label" != "bare Qt window" ]] &&
            { [[ -z "$best_peer" ]] || awk -v a="$med" -v b="$best_peer" 'BEGIN { exit !(a < b) }'; }; then
            best_peer=$med
            best_peer_label=$label
        fi
    done
    for row in "${startup_rows[@]}"; do
        IFS='|' read -r label out <<<"$row"
        read -r med lo hi <<<"$out"
        echo "| $label | $med [$lo–$hi] | $(ratio "$med" "${k_start:-0}") |"
    done
    echo
    [[ -n "$best_peer" ]] && goal "start-up ≤ 0.8× fastest peer ($best_peer_label)" "$(ratio "$k_start" "$best_peer")" 0.8
    session_startups
else
    peer_note+=("start-up: probe_mapped was not built (no x11 pkg-config module)")
fi

# --- a second launch handing its file to the running window, beside Audacious's
handover_args=(-n "$play_runs" --korvane "$korvane")
((quick)) && handover_args+=(--no-audacious)
log "hand-over to the running window: $play_runs runs"
"$bench_handover" "${handover_args[@]}" "$wav" 2>"$scratch/handover.log" ||
    die "bench_handover: $(tail -n3 "$scratch/handover.log")"

# --- driving the program
# A window of the program, other than the main one, that has the keyboard focus.
focused_dialog() {
    local active
    active=$(xdotool getactivewindow 2>/dev/null) || return 1
    [[ "$active" != "$2" && "$(xdotool getwindowpid "$active" 2>/dev/null)" == "$1" ]] || return 1
    echo "$active"
}
title_is() { [[ "$(xdotool getwindowname "$1" 2>/dev/null)" == "$2" ]]; }
click() { # WINDOW CONTROL (as bench_layout names it)
    local x y
    read -r x y < <("$layout" "$2")
    xdotool mousemove --window "$1" "$x" "$y" sleep 0.1 click 1
}

# Starts the program (RUN names its home and log); with FILE, loads it through the dialog and
# plays it. Sets pid and main.
start_korvane() {
    local run=$1 file=${2:-} home
    home=$(home_for "$run")
    in_home "$home" "$korvane" >"$scratch/korvane-$run.log" 2>&1 </dev/null &
    pid=$!
    started+=("$pid")
    wait_for 20 korvane_window "$pid" || return 1
    main=$(korvane_window "$pid")
    [[ -n "$file" ]] || return 0
    click "$main" load
    wait_for 10 focused_dialog "$pid" "$main" || return 1
    xdotool type --delay 15 -- "$file"
    xdotool key --clearmodifiers Return
    wait_for 10 title_is "$main" "$(basename "$file")" || return 1
    click "$main" play
    wait_for 5 playing_stream "$pid" || log "no playing stream from Korvane after Play"
}

# Starts a reference player (LABEL CMD...), waits for its stream to play; sets ref.
start_ref() {
    local label=$1 home
    shift
    home=$(home_for "ref-$label")
    in_home "$home" "$@" >"$scratch/ref-$label.log" 2>&1 </dev/null &
    ref=$!
    started+=("$ref")
    wait_for 10 playing_stream "$ref"
}

# Samples the reference players one after another over WINDOW seconds, each started as
# CMD_FOR NAME prints it (LABEL_PREFIX names its home and log); sets refs_line to
# " cpu rss" for each player, " nan nan" for one that is missing, skipped or does not play.
sample_refs() {
    local window=$1 prefix=$2 cmd_for=$3 skip=$4 p r_cpu r_rss
    shift 4
    local cmd
    refs_line=""
    for p in "$@"; do
        read -r -a cmd <<<"$("$cmd_for" "$p")"
        if ((skip)) || ! have "${cmd[0]}"; then
            refs_line+=" nan nan"
            continue
        fi
        if start_ref "$prefix${cmd[0]}" "${cmd[@]}"; then
            sleep 1
            read -r r_cpu r_rss < <(sample "$ref" "$window")
            refs_line+=" $r_cpu $r_rss"
        else
            log "no playing stream from $p: $(tail -n3 "$scratch/ref-$prefix${cmd[0]}.log")"
            refs_line+=" nan nan"
        fi
        stop_started
    done
}

# Prints a table row for each reference player from FILE's columns, starting at column
# FIRST (cpu, then rss), with ratios to Korvane's K_CPU and K_RSS; PLAYERS... name them. Calls
# on_ref NAME CPU_RATIO RSS_RATIO for each player measured, to judge goals.
ref_rows() {
    local file=$1 c=$2 k_cpu=$3 k_rss=$4 p r_cpu r_rss
    shift 4
    for p in "$@"; do
        r_cpu=$(col "$c" "$file")
        r_rss=$(col $((c + 1)) "$file")
        c=$((c + 2))
        if [[ "$r_cpu" == nan ]]; then
            echo "| $p | skipped | | | |"
            continue
        fi
        echo "| $p | $r_cpu | $(ratio "$k_cpu" "$r_cpu") | $(mib "$r_rss") | $(ratio "$k_rss" "$r_rss") |"
        on_ref "$p" "$(ratio "$k_cpu" "$r_cpu")" "$(ratio "$k_rss" "$r_rss")"
    done
}
col() { "$stats" column "$1" <"$scratch/$2"; }

# --- seek
seek_runs=$play_runs
log "seeking: $seek_runs drags after a warm-up, then the device's own seek"
seek_drag="" seek_device=""
# A recorder with bench_seek's latency listens from before the program starts, so that the
# sink's latency does not change under the program's stream when bench_seek joins.
parec -d "$KORVANE_TEST_SINK.monitor" --latency-msec=5 >/dev/null 2>&1 </dev/null &
recorder=$!
started+=("$recorder")
stop_started_but_recorder() {
    local keep=("$recorder") p
    local all=("${started[@]}")
    started=()
    for p in "${all[@]}"; do [[ "$p" == "$recorder" ]] || started+=("$p"); done
    stop_started
    started=("${keep[@]}")
}
sleep 0.3
# A program that stalls for good after a drag must show here: each timed drag runs
# in a fresh program, after a warm-up drag, and the drags that were never heard are counted.
: >"$scratch/seek-drag.log"
for run in $(seq "$seek_runs"); do
    if start_korvane "seek-$run" "$seek_file"; then
        sleep 0.5
        "$bench_seek" drag -n 1 "$main" >/dev/null 2>>"$scratch/seek-drag.log" || true
    else
        log "could not load and play the two-tone wav in Korvane (seek run $run)"
    fi
    stop_started_but_recorder
done
stop_started
seek_heard=$(grep -c 'drag run:' "$scratch/seek-drag.log" || true)
seek_all_heard=$(grep -Ec 'drag (run|warm-up):' "$scratch/seek-drag.log" || true)
seek_stalls=$(grep -c '880 Hz not heard after the drag' "$scratch/seek-drag.log" || true)
[[ "$seek_heard" -gt 0 ]] &&
    seek_drag="$(sed -n 's/.*drag run: \(-\{0,1\}[0-9.]*\) ms.*/\1/p' "$scratch/seek-drag.log" |
        "$stats" summary) -"
seek_device=$("$bench_seek" device -n "$seek_runs" "$seek_file" 2>"$scratch/seek-device.log") ||
    log "bench_seek device: $(tail -n3 "$scratch/seek-device.log")"
echo "### Seeking: slider released to the first 50 ms of the new position heard (ms, median [min–max])"
echo
echo "| measure | Korvane, slider dragged | GstMediaDevice seek() + play() | ratio |"
echo "| --- | --- | --- | --- |"
read -r sdm sdlo sdhi _ <<<"${seek_drag:-n/a - - -}"
read -r svm svlo svhi svsp <<<"${seek_device:-n/a - - -}"
echo "| to 880 Hz heard on the monitor | $sdm [$sdlo–$sdhi] | $svm [$svlo–$svhi] | $(ratio "$sdm" "$svm") |"
echo "| timed drags heard, of $seek_runs | $seek_heard | | |"
echo "| all drags (warm-ups too) after which playback stalled: nothing heard in 5 s | $seek_stalls of $((seek_all_heard + seek_stalls)) | | |"
echo "| recording delivery spread of the device run, ms (accuracy bound) | | $svsp | |"
echo

latency

# --- playing
log "playing $(basename "$wav"): $play_runs runs of ${window} s windows"
: >"$scratch/play.txt"
players=("gst-launch-1.0 playbin" "mpv --no-video" "ffplay -nodisp")
ref_cmd() {
    case $1 in
    gst*) echo gst-launch-1.0 playbin uri="file://$wav" audio-sink=pulsesink video-sink=fakesink ;;
    mpv*) echo mpv --no-config --no-video --no-terminal "$wav" ;;
    ffplay*) echo ffplay -nodisp -autoexit -loglevel quiet "$wav" ;;
    esac
}
for run in $(seq "$play_runs"); do
    start_korvane "play-$run" "$wav" || die "could not load and play the wav in Korvane (run $run): $(cat "$scratch/korvane-play-$run.log")"
    sleep 1
    read -r k_cpu k_rss < <(sample "$pid")
    playing_stream "$pid" || log "Korvane's stream was not playing at the end of the window"
    click "$main" pause
    sleep 1
    read -r i_cpu _ < <(sample "$pid" "$idle_window")
    stop_started
    sample_refs "$window" "" ref_cmd 0 "${players[@]}"
    line="$k_cpu $k_rss $i_cpu$refs_line"
    echo "$line" >>"$scratch/play.txt"
    log "run $run: $line"
done

k_cpu=$(col 1 play.txt)
k_rss=$(col 2 play.txt)
i_cpu=$(col 3 play.txt)
echo "### Playing a 20 s 440 Hz wav (44.1 kHz stereo) to PulseAudio"
echo
echo "| player | CPU, % of one core, over ${window} s of playing | ratio Korvane / it | peak RSS (VmHWM), MiB | ratio Korvane / it |"
echo "| --- | --- | --- | --- | --- |"
echo "| Korvane | $k_cpu | | $(mib "$k_rss") | |"
on_ref() {
    case $1 in
    gst*) goal "playing wav CPU ≤ 1.3× gst-launch-1.0" "$2" 1.3 ;;
    mpv*)
        goal "playing wav CPU ≤ 0.5× mpv --no-video" "$2" 0.5
        goal "peak memory playing wav ≤ 0.7× mpv --no-video" "$3" 0.7
        ;;
    esac
}
ref_rows play.txt 4 "$k_cpu" "$k_rss" "${players[@]}"
echo

# --- idle
log "idle with nothing loaded: $play_runs runs of ${idle_window} s"
: >"$scratch/idle.txt"
for run in $(seq "$play_runs"); do
    start_korvane "idle-$run" || die "Korvane did not show its window (idle run $run)"
    sleep 1
    read -r e_cpu _ < <(sample "$pid" "$idle_window")
    stop_started
    echo "$e_cpu" >>"$scratch/idle.txt"
done
e_cpu=$(col 1 idle.txt)
echo "### Idle (Korvane alone; % of one core over ${idle_window} s)"
echo
echo "| state | CPU | ratio to the 0.2 % goal |"
echo "| --- | --- | --- |"
echo "| wav loaded and paused | $i_cpu | $(ratio "$i_cpu" 0.2) |"
echo "| nothing loaded | $e_cpu | $(ratio "$e_cpu" 0.2) |"
echo
goal "idle, nothing loaded ≤ 0.2 % of one core (figure: %)" "$e_cpu" 0.2
goal "idle, loaded and paused ≤ 0.2 % of one core (figure: %)" "$i_cpu" 0.2

# --- video
if [[ -n "$avi" ]]; then
    log "video $(basename "$avi"): $video_runs runs of ${video_window} s windows"
    vplayers=("mpv --vo=x11" "ffplay")
    vref_cmd() {
        case $1 in
        mpv*) echo mpv --no-config --vo=x11 --no-terminal "$avi" ;;
        ffplay*) echo ffplay -autoexit -loglevel quiet "$avi" ;;
        esac
    }
    : >"$scratch/video.txt"
    for run in $(seq "$video_runs"); do
        start_korvane "video-$run" "$avi" || die "could not load and play the avi in Korvane (run $run)"
        sleep 1
        read -r v_cpu v_rss < <(sample "$pid" "$video_window")
        stop_started
        sample_refs "$video_window" v- vref_cmd "$quick" "${vplayers[@]}"
        line="$v_cpu $v_rss$refs_line"
        echo "$line" >>"$scratch/video.txt"
        log "video run $run: $line"
    done
    v_cpu=$(col 1 video.txt)
    v_rss=$(col 2 video.txt)
    echo "### Video: 640x480 25 fps MJPEG + PCM .avi playing in a window (CPU % of one core over ${video_window} s)"
    echo
    echo "| player | CPU | ratio Korvane / it | peak RSS, MiB | ratio Korvane / it |"
    echo "| --- | --- | --- | --- | --- |"
    echo "| Korvane (its own video window) | $v_cpu | | $(mib "$v_rss") | |"
    on_ref() {
        if [[ $1 == mpv* ]]; then
            goal "video CPU ≤ mpv's (--vo=x11)" "$2" 1
        fi
    }
    ref_rows video.txt 3 "$v_cpu" "$v_rss" "${vplayers[@]}"
    echo
fi

# --- goals
print_goals
