#!/usr/bin/env bash
# What the program does between its start and its window being mapped: one start (after a
# warm-up) under strace -f -tt, reduced to a timeline of the first time each kind of thing
# is touched (shared libraries, GStreamer and its registry, the sound server, fonts, icons, Qt
# plugins, the settings file, X), in ms from exec. strace slows system calls down, so the
# times are inflated; the order and the gaps are what to read. Also prints the dynamic
# linker's own statistics (LD_DEBUG=statistics) and the mapped time without strace.
#
#   bench/profile_startup.sh [BUILD_DIR]      (default build; runs inside scripts/with-desktop.sh)
set -euo pipefail
# Its desk runs as the caller, who owns the media, the scratch folders and the results it writes;
# KORVANE_DESK=user gives it a desk user's session instead (scripts/with-desktop.sh).
export KORVANE_DESK=${KORVANE_DESK:-caller}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ -z "${DISPLAY:-}" || -z "${KORVANE_DESKTOP_DIR:-}" ]]; then
    exec "$root/scripts/with-desktop.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
dir=${1:-build}
[[ "$dir" = /* ]] || dir="$root/$dir"
korvane=$dir/src/korvane
probe=$dir/bench/probe_mapped
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-profile.XXXXXX")
trap '[[ -n "${KORVANE_PROFILE_KEEP:-}" ]] && echo "trace kept in $work" >&2 || rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$home"
run() {
    (cd "$home" && exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" QT_QPA_PLATFORM=xcb "$@")
}

echo "mapped without strace (median of 7, ms): $(run "$probe" -n 7 -- "$korvane" 2>/dev/null)"
echo "mapped under strace (1 run after a warm-up, ms): $(run "$probe" -n 1 -- \
    strace -f -tt -o "$work/trace" -e trace=execve,openat,connect,clone,clone3 "$korvane" 2>/dev/null)"

# The trace of the timed run is the last one written; strace -o keeps one file.
awk '
    function ms(t,   a) { split(t, a, ":"); return ((a[1] * 60 + a[2]) * 60 + a[3]) * 1000 }
    NR == 1 { t0 = ms($2) }
    { t = ms($2) - t0 }
    function first(key, what) { if (!(key in seen)) { seen[key] = 1; printf "%8.1f ms  %s\n", t, what } }
    /openat\(.*\.so/ && !/ENOENT/ { libs++; lastlib = t }
    /openat\(.*libgst[a-z]*-1\.0\.so/ { first("gst", "GStreamer libraries") }
    /openat\(.*libQt6Svg/ { first("svglib", "Qt SVG library") }
    /openat\(.*platforms\/libqxcb/ { first("qxcb", "Qt xcb platform plugin") }
    /openat\(.*(imageformats|iconengines)\// { first("imgplug", "Qt image/icon plugins") }
    /openat\(.*(platformthemes|styles)\// { first("theme", "Qt platform theme / style plugins") }
    /openat\(.*fontconfig/ { first("fc", "fontconfig") }
    /openat\(.*\.(ttf|otf|pfb)"/ { first("font", "first font file") }
    /openat\(.*gstreamer-1\.0\/registry/ { first("reg", "GStreamer registry") }
    /openat\(.*gstreamer-1\.0\/libgst/ { plugins++; first("plug", "first GStreamer plugin") }
    /connect\(.*pulse|connect\(.*native/ { first("pulse", "sound server") }
    /connect\(.*X11-unix|connect\(.*\.X11/ { first("x", "X server") }
    /connect\(.*dbus|connect\(.*\/bus"/ { first("bus", "session bus") }
    /execve\(.*dbus-launch/ { first("autolaunch", "dbus-launch (libdbus autolaunching a session bus)") }
    /openat\(.*Liberation/ { first("liberation", "Liberation Sans (the About box)") }
    /openat\(.*\.ini"|openat\(.*Korvane/ { first("ini", "settings file") }
    /clone3?\(/ { threads++ }
    END { printf "shared libraries opened: %d (last at %.1f ms); GStreamer plugins opened: %d; threads started: %d\n", libs, lastlib, plugins, threads }
' "$work/trace"

echo
echo "dynamic linker (one start, LD_DEBUG=statistics):"
run env LD_DEBUG=statistics LD_DEBUG_OUTPUT="$work/ld" timeout 3 "$korvane" >/dev/null 2>&1 || true
cat "$work"/ld.* 2>/dev/null | grep -E "total startup time|time needed for relocation|number of relocations:|objects loaded" | sed 's/^ *[0-9]*: *//' | head -6
echo "libraries linked (ldd): $(ldd "$korvane" | wc -l); of them GStreamer: $(ldd "$korvane" | grep -c libgst)"
