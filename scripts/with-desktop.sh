#!/usr/bin/env bash
# shellcheck disable=SC2317 # the stop functions run from the exit trap and through wait_until
# Runs a command inside a private desktop: an Xvfb X server, the openbox window manager and a
# sound server whose only sink is a null sink. Everything it starts is stopped again when the
# command ends (or fails, or is interrupted), and the command's exit code is returned.
#
#   [KORVANE_SOUND_SERVER=pulseaudio|pipewire] scripts/with-desktop.sh CMD [ARGS...]
#
# The sound server is one of Debian's two stacks: PulseAudio (the default), or PipeWire with
# WirePlumber and pipewire-pulse. Either way clients reach it through the PulseAudio protocol
# on the same private socket, and the null sink has the same name.
#
# Exported to CMD: DISPLAY, PULSE_SERVER, PULSE_RUNTIME_PATH, PULSE_CLIENTCONFIG,
# XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS (a bus that is not there), KORVANE_SOUND_SERVER
# (pulseaudio or pipewire), KORVANE_TEST_SINK (the null sink's name; its monitor source is
# "$KORVANE_TEST_SINK.monitor") and KORVANE_DESKTOP_DIR (the private folder).
# KORVANE_KEEP_DESKTOP_LOGS=1 keeps that folder, with the servers' logs, after the command.
set -uo pipefail

if (($# == 0)); then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi

# CI may start us with no standard input at all; the command then reads an empty one.
(exec 3<&0) 2>/dev/null || exec </dev/null

sink=korvane_null
screen=${KORVANE_SCREEN:-1280x1024x24}
ready_seconds=${KORVANE_DESKTOP_READY_SECONDS:-30}
sound_server=${KORVANE_SOUND_SERVER:-pulseaudio}
case "$sound_server" in
    pulseaudio | pipewire) ;;
    *)
        echo "with-desktop: KORVANE_SOUND_SERVER is pulseaudio or pipewire, not '$sound_server'" >&2
        exit 2
        ;;
esac

servers=(pulseaudio)
[[ "$sound_server" == pulseaudio ]] || servers=(pipewire wireplumber pipewire-pulse)
for tool in Xvfb openbox pactl "${servers[@]}"; do
    command -v "$tool" >/dev/null ||
        { echo "with-desktop: $tool is not installed (scripts/deps.sh test)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvane-desktop.XXXXXX")
chmod 700 "$tmp"
mkdir -p "$tmp/runtime" "$tmp/pulse" "$tmp/home" "$tmp/config" "$tmp/state"
chmod 700 "$tmp/runtime" "$tmp/pulse"

xvfb_pid=""
wm_pid=""
pulse_pid=""       # the server clients talk to: pulseaudio, or pipewire-pulse
pulse_name=pulseaudio
pipewire_pid=""
wireplumber_pid=""
cmd_pid=""

log() { echo "with-desktop: $*" >&2; }

# Stops one process: TERM, a bounded wait, then KILL.
stop_pid() {
    local pid=$1 name=$2
    [[ -n "$pid" ]] || return 0
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        log "$name ($pid) did not stop, killing it"
        kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
    return 0
}

# The command runs in its own session; whatever it leaves behind there (a program under test,
# a recorder) goes with it.
stop_session() {
    local sid=$1
    [[ -n "$sid" ]] || return 0
    local left
    left=$(pgrep -s "$sid" 2>/dev/null | tr '\n' ' ')
    [[ -n "$left" ]] || return 0
    log "stopping what the command left running: $left"
    kill -TERM -- "-$sid" 2>/dev/null
    for _ in $(seq 30); do
        [[ -n "$(pgrep -s "$sid" 2>/dev/null)" ]] || return 0
        sleep 0.1
    done
    kill -KILL -- "-$sid" 2>/dev/null
    pgrep -s "$sid" >/dev/null 2>&1 && kill -KILL $(pgrep -s "$sid") 2>/dev/null
    return 0
}

cleaned=0
cleanup() {
    ((cleaned)) && return
    cleaned=1
    stop_pid "$cmd_pid" "command"
    stop_session "$cmd_pid"
    # Clients first, then the session manager, then the graph they all hang on.
    stop_pid "$pulse_pid" "$pulse_name"
    stop_pid "$wireplumber_pid" "wireplumber"
    stop_pid "$pipewire_pid" "pipewire"
    stop_pid "$wm_pid" "openbox"
    stop_pid "$xvfb_pid" "Xvfb"
    if [[ -n "${KORVANE_KEEP_DESKTOP_LOGS:-}" ]]; then
        log "logs kept in $tmp"
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT
trap 'log "terminated"; exit 143' TERM HUP

fail() {
    log "$*"
    for f in "$tmp"/*.log; do
        [[ -s "$f" ]] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
    done
    exit 1
}

# Polls CHECK (a command) every 0.1 s until it succeeds, for at most ready_seconds.
wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + ready_seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "$what was not ready within ${ready_seconds}s"
        sleep 0.1
    done
}

alive() { kill -0 "$1" 2>/dev/null; }

# --- X server: -displayfd lets Xvfb pick a free display number and say which one it took.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
    3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
display_written() { alive "$xvfb_pid" && grep -q '^[0-9]\+$' "$tmp/display"; }
wait_until "Xvfb" display_written
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY
wait_until "Xvfb ($DISPLAY)" xdpyinfo

# Qt and the sound servers must not reach the caller's session bus, nor start one of their own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-session-bus"
unset WAYLAND_DISPLAY SESSION_MANAGER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
export XDG_RUNTIME_DIR="$tmp/runtime"

# --- window manager, with the stock configuration and nothing from the caller's home.
env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" \
    openbox --sm-disable >"$tmp/openbox.log" 2>&1 </dev/null &
wm_pid=$!
wm_running() { alive "$wm_pid" && xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_until "openbox" wm_running

# --- sound server. Clients find it through these, whichever stack serves them.
export PULSE_RUNTIME_PATH="$tmp/pulse"
export PULSE_SERVER="unix:$tmp/pulse/native"
export PULSE_CLIENTCONFIG="$tmp/client.conf"
printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
# The servers' settings and saved state (WirePlumber's chosen default sink) stay in here.
server_env=(HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state"
            XDG_DATA_HOME="$tmp/home/.local/share")

start_pulseaudio() {
    # No default script, only the native socket and the null sink, which never suspends (no
    # module-suspend-on-idle), so its monitor always runs at the sink's clock.
    env "${server_env[@]}" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=yes \
        --use-pid-file=no --realtime=yes --high-priority=yes --disable-shm=yes \
        --log-target=stderr \
        -L "module-native-protocol-unix socket=$tmp/pulse/native auth-anonymous=1" \
        -L "module-null-sink sink_name=$sink rate=44100 sink_properties=device.description=Korvane_test_sink" \
        >"$tmp/pulse.log" 2>&1 </dev/null &
    pulse_pid=$!
}

start_pipewire() {
    # Debian's stock configuration with three additions in the private configuration folder:
    # the null sink as PipeWire's own node, there before any client comes; no monitors of
    # real devices (the sink stays the only one); and no flatpak portal, which needs a
    # session bus: without one WirePlumber 0.4 quits.
    local pwconf="$tmp/config/pipewire/pipewire.conf.d"
    local wpconf="$tmp/config/wireplumber"
    mkdir -p "$pwconf" "$wpconf/main.lua.d" "$wpconf/bluetooth.lua.d"
    printf '%s\n' \
        'context.objects = [' \
        '    { factory = adapter' \
        '        args = {' \
        '            factory.name     = support.null-audio-sink' \
        "            node.name        = $sink" \
        '            node.description = Korvane_test_sink' \
        '            media.class      = Audio/Sink' \
        '            audio.position   = [ FL FR ]' \
        '        }' \
        '    }' \
        ']' >"$pwconf/korvane-sink.conf"
    # Named to come before 90-enable-all.lua, which acts on these settings.
    printf '%s\n' \
        'alsa_monitor.enabled = false' \
        'v4l2_monitor.enabled = false' \
        'libcamera_monitor.enabled = false' \
        'default_access.properties["enable-flatpak-portal"] = false' \
        >"$wpconf/main.lua.d/51-korvane.lua"
    printf 'bluez_monitor.enabled = false\n' >"$wpconf/bluetooth.lua.d/51-korvane.lua"

    env "${server_env[@]}" pipewire >"$tmp/pipewire.log" 2>&1 </dev/null &
    pipewire_pid=$!
    pipewire_listening() { alive "$pipewire_pid" && [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]]; }
    wait_until "pipewire" pipewire_listening
    env "${server_env[@]}" wireplumber >"$tmp/wireplumber.log" 2>&1 </dev/null &
    wireplumber_pid=$!
    # Listens on $PULSE_RUNTIME_PATH/native, where PulseAudio would.
    env "${server_env[@]}" pipewire-pulse >"$tmp/pipewire-pulse.log" 2>&1 </dev/null &
    pulse_pid=$!
    pulse_name=pipewire-pulse
}

servers_alive() {
    alive "$pulse_pid" || return 1
    [[ "$sound_server" != pipewire ]] || { alive "$pipewire_pid" && alive "$wireplumber_pid"; }
}
"start_$sound_server"
sink_present() {
    servers_alive && pactl list short sinks | grep -q "^[0-9]*[[:space:]]${sink}[[:space:]]"
}
wait_until "$sound_server" sink_present
# On PipeWire the choice goes to WirePlumber's metadata, which may not be there yet when the
# sink is, and WirePlumber takes it up in its own time: asked again until it holds.
make_default() {
    servers_alive && pactl set-default-sink "$sink" &&
        [[ "$(pactl get-default-sink)" == "$sink" ]]
}
wait_until "$sink as the default sink" make_default
pactl set-default-source "$sink.monitor" >/dev/null 2>&1 || true

export KORVANE_SOUND_SERVER="$sound_server"
export KORVANE_TEST_SINK="$sink"
export KORVANE_DESKTOP_DIR="$tmp"
log "DISPLAY=$DISPLAY, $sound_server at PULSE_SERVER=$PULSE_SERVER, sink $sink"

setsid "$@" <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
cmd_pid_done=$cmd_pid
cmd_pid=""
stop_session "$cmd_pid_done"
for name_pid in "Xvfb:$xvfb_pid" "openbox:$wm_pid" "$pulse_name:$pulse_pid" \
    "pipewire:$pipewire_pid" "wireplumber:$wireplumber_pid"; do
    [[ -n "${name_pid#*:}" ]] || continue
    alive "${name_pid#*:}" || log "${name_pid%%:*} died while the command ran"
done
exit "$status"
