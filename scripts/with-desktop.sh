#!/usr/bin/env bash
# shellcheck disable=SC2317 # the stop functions run from the exit trap and through wait_until
# Runs a command on a private desktop laid out as a Debian 12 desktop session lays it out: an
# ordinary user made for this run (useradd; removed again at the end), its runtime folder
# /run/user/UID (0700), a session bus listening on $XDG_RUNTIME_DIR/bus, an Xvfb X server with
# the openbox window manager, and the sound server running as that user on its default socket
# ($XDG_RUNTIME_DIR/pulse/native) with a null sink as its only sink. The command runs as that
# user, in a session of its own, from a clean environment. Everything the user runs is stopped
# when the command ends (or fails, or is interrupted), and the command's exit code is returned.
#
#   [KORVANE_SOUND_SERVER=pulseaudio|pipewire] scripts/with-desktop.sh [--as-caller] \
#       [--command-as-root] [--writable DIR]... CMD [ARGS...]
#
# --as-caller        the whole desktop runs as whoever runs the script (in CI: root), its
#                    runtime folder and home private ones under $TMPDIR, as a session that no
#                    login manager made; also KORVANE_DESK=caller
# --command-as-root  the desktop is the user's, but CMD runs as root (for a command that must
#                    chroot), with the session's variables but XDG_RUNTIME_DIR, which libpulse
#                    refuses to a client that does not own it: PULSE_SERVER names the user's
#                    server instead. CMD starts its programs as the user
#                    (KORVANE_DESK_UID:KORVANE_DESK_GID) with the session's environment, which
#                    is in the file KORVANE_DESK_SESSION (NAME=value lines).
# --writable DIR     DIR (made if missing) belongs to the user while the command runs, and to
#                    its owner again afterwards. For `ctest --test-dir D` D/Testing and
#                    D/test-artifacts are writable without saying so.
#
# Making the user needs root: run by someone else, the script runs itself again through sudo
# (not for --as-caller). Files in the writable folders go back to their owner at the end.
# The build trees the command reads must be readable by any user (each folder above them
# searchable by others).
#
# The sound server is one of Debian's two stacks: PulseAudio (the default), or PipeWire with
# WirePlumber and pipewire-pulse; either way clients reach it through the PulseAudio protocol
# on its default socket.
#
# The command's environment is what the session exports: HOME, USER, LOGNAME, SHELL, PATH,
# LANG, DISPLAY, XDG_RUNTIME_DIR, XDG_SESSION_TYPE, XDG_SESSION_CLASS, QT_ACCESSIBILITY (Debian's
# Xsession sets it when at-spi2-core is installed) and DBUS_SESSION_BUS_ADDRESS. Besides them it
# sets only the tests' own (docs/TESTING.md, "The test desk"): KORVANE_SOUND_SERVER (pulseaudio
# or pipewire), KORVANE_TEST_SINK (the null sink's name; its monitor is
# "$KORVANE_TEST_SINK.monitor"), KORVANE_DESKTOP_DIR (the desk's private folder: logs),
# KORVANE_DESK_USER, KORVANE_DESK_UID and KORVANE_DESK_GID (who the desk belongs to), and passes
# on the caller's KORVANE_* settings. No PULSE_*, GST_*, other QT_* or XDG_* folder variables.
# KORVANE_KEEP_DESKTOP_LOGS=1 keeps the private folder, with the servers' logs, after the command.
set -uo pipefail

self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
desk=${KORVANE_DESK:-user}
command_as=desk
writable=()
while (($#)); do
    case "$1" in
        --as-caller) desk=caller; shift ;;
        --command-as-root) command_as=root; shift ;;
        --writable) writable+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
if (($# == 0)); then
    echo "usage: $0 [--as-caller] [--command-as-root] [--writable DIR]... CMD [ARGS...]" >&2
    exit 2
fi
case "$desk" in
    user | caller) ;;
    *) echo "with-desktop: KORVANE_DESK is user or caller, not '$desk'" >&2; exit 2 ;;
esac

if ((EUID != 0)) && [[ "$desk" == user || "$command_as" == root ]]; then
    # The desk's user and its runtime folder are made by root; the caller keeps its files.
    command -v sudo >/dev/null ||
        { echo "with-desktop: making the desk's user needs root, and sudo is not installed" >&2; exit 1; }
    pass=()
    while IFS= read -r name; do
        pass+=("$name=${!name}")
    done < <(compgen -e | grep '^KORVANE_' || true)
    again=()
    [[ "$command_as" == root ]] && again+=(--command-as-root)
    for dir in "${writable[@]}"; do again+=(--writable "$dir"); done
    exec sudo env "${pass[@]}" bash "$self" "${again[@]}" "$@"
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
for tool in Xvfb openbox pactl dbus-daemon setpriv useradd pgrep "${servers[@]}"; do
    command -v "$tool" >/dev/null ||
        { echo "with-desktop: $tool is not installed (scripts/deps.sh test)" >&2; exit 1; }
done

# For `ctest --test-dir D`: what ctest and the tests write.
for ((i = 1; i < $#; i++)); do
    if [[ "${!i}" == --test-dir ]]; then
        next=$((i + 1))
        writable+=("${!next}/Testing" "${!next}/test-artifacts")
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvane-desktop.XXXXXX")
chmod 700 "$tmp"

user=""
uid=""
gid=""
home=""
runtime=""
made_user=0
writable_owners=()
xvfb_pid=""
wm_pid=""
bus_pid=""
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
    local pid
    for pid in $(pgrep -s "$sid" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    return 0
}

# Every process of the desk's user, wherever it was started from (a service the bus
# activated, a helper that left its session): the user is this desk's alone.
stop_user() {
    ((made_user)) || return 0
    local pid left
    left=$(pgrep -U "$uid" 2>/dev/null | tr '\n' ' ')
    [[ -n "$left" ]] || return 0
    log "stopping the desk user's remaining processes: $(pgrep -l -U "$uid" | tr '\n' ' ')"
    for pid in $left; do kill -TERM "$pid" 2>/dev/null; done
    for _ in $(seq 30); do
        [[ -n "$(pgrep -U "$uid" 2>/dev/null)" ]] || return 0
        sleep 0.1
    done
    for _ in $(seq 50); do
        left=$(pgrep -U "$uid" 2>/dev/null)
        [[ -n "$left" ]] || return 0
        for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
        sleep 0.1
    done
    log "processes of $user did not end: $(pgrep -U "$uid" | tr '\n' ' ')"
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
    stop_pid "$bus_pid" "dbus-daemon"
    stop_user
    local i
    for ((i = 0; i < ${#writable_owners[@]}; i++)); do
        chown -R "${writable_owners[i]}" "${writable[i]}" 2>/dev/null
    done
    if ((made_user)); then
        [[ -z "$runtime" ]] || rm -rf --one-file-system "$runtime"
        userdel --force --remove "$user" 2>/dev/null || log "could not remove the user $user"
        rm -rf --one-file-system "$home"
    fi
    if [[ -n "${KORVANE_KEEP_DESKTOP_LOGS:-}" ]]; then
        log "logs kept in $tmp"
    else
        rm -rf --one-file-system "$tmp"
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

# --- the desk's user: a name and a UID no other desk on this machine has at the same time.
if [[ "$desk" == user ]]; then
    mkdir -p /home
    for _ in $(seq 20); do
        user="korvane-desk-$$-$RANDOM"
        if useradd --create-home --home-dir "/home/$user" --user-group --shell /bin/bash \
            --comment "Korvane test desk" "$user" 2>"$tmp/useradd.log"; then
            made_user=1
            break
        fi
        # Another desk holds the password files' lock, or took the name: again, a bit later.
        sleep "0.$((RANDOM % 9 + 1))"
    done
    ((made_user)) || fail "could not make the desk's user: $(cat "$tmp/useradd.log")"
    uid=$(id -u "$user")
    gid=$(id -g "$user")
    home=/home/$user
    chmod 700 "$home"
    # As logind makes it at login; one left by a removed user of the same UID is not ours.
    mkdir -p /run/user
    chmod 755 /run/user
    runtime=/run/user/$uid
    rm -rf --one-file-system "$runtime"
    install -d -m 700 -o "$uid" -g "$gid" "$runtime"
    # X's socket folder, as systemd-tmpfiles makes it at boot.
    [[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
    # What the user cannot read it cannot test.
    for arg in "$@"; do
        if [[ "$arg" == /* && -e "$arg" ]] && ! setpriv --reuid="$uid" --regid="$gid" \
            --init-groups test -r "$arg"; then
            fail "$arg is not readable by an ordinary user: make the folders above it searchable by others (chmod o+x), or build elsewhere"
        fi
    done
    for dir in "${writable[@]}"; do
        mkdir -p "$dir"
        writable_owners+=("$(stat -c %u:%g "$dir")")
        chown -R "$uid:$gid" "$dir"
        setpriv --reuid="$uid" --regid="$gid" --init-groups test -w "$dir" ||
            fail "$dir is not reachable by an ordinary user: make the folders above it searchable by others (chmod o+x)"
    done
    [[ "$command_as" == root ]] || setpriv --reuid="$uid" --regid="$gid" --init-groups test -x "$PWD" ||
        fail "the current folder $PWD is not reachable by an ordinary user: make the folders above it searchable by others (chmod o+x)"
else
    user=$(id -un)
    uid=$EUID
    gid=$(id -g)
    home=$tmp/home
    runtime=$tmp/runtime
    mkdir -m 700 "$home" "$runtime"
fi

# Debian's default PATH for users, and for root.
path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
((uid != 0)) || path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
session_env=(HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash PATH="$path" LANG=C.UTF-8
             XDG_RUNTIME_DIR="$runtime" XDG_SESSION_TYPE=x11 XDG_SESSION_CLASS=user)
# Qt's accessibility bridge is on in Debian's X sessions (at-spi2-core's Xsession script).
[[ ! -e /etc/X11/Xsession.d/90qt-a11y ]] || session_env+=(QT_ACCESSIBILITY=1)

# Runs a program as the desk's user, with the session's environment and nothing else.
as_user() {
    local run=(env -i "${session_env[@]}" "$@")
    [[ "$desk" == caller ]] || run=(setpriv --reuid="$uid" --regid="$gid" --init-groups "${run[@]}")
    if [[ -n "${as_user_exec:-}" ]]; then
        exec "${run[@]}"
    fi
    "${run[@]}"
}
# The same in the background: the subshell becomes the program, so that its PID is the one kept.
spawn_user() { as_user_exec=1 as_user "$@"; }
display=""

# --- session bus, where systemd's user session has it.
spawn_user dbus-daemon --session --address="unix:path=$runtime/bus" --nofork --nopidfile \
    >"$tmp/dbus.log" 2>&1 </dev/null &
bus_pid=$!
bus_listening() { alive "$bus_pid" && [[ -S "$runtime/bus" ]]; }
wait_until "the session bus" bus_listening
session_env+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")

# --- X server: -displayfd lets Xvfb pick a free display number and say which one it took.
spawn_user Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
    3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
display_written() { alive "$xvfb_pid" && grep -q '^[0-9]\+$' "$tmp/display"; }
wait_until "Xvfb" display_written
display=":$(head -n1 "$tmp/display")"
session_env+=(DISPLAY="$display")
wait_until "Xvfb" as_user xdpyinfo

# --- window manager, with the stock configuration.
spawn_user openbox --sm-disable >"$tmp/openbox.log" 2>&1 </dev/null &
wm_pid=$!
wm_running() { alive "$wm_pid" && as_user xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_until "openbox" wm_running

# --- sound server, as the user, on its default socket.
# Installs FILE (in the user's home) with the given lines, owned by the user.
user_file() {
    local file=$home/$1
    shift
    mkdir -p "$(dirname "$file")"
    printf '%s\n' "$@" >"$file"
    [[ "$desk" == caller ]] || chown -R "$uid:$gid" "$home/.config"
}

start_pulseaudio() {
    # Only the native protocol and the null sink, not Debian's default.pa, which would look
    # for sound cards and suspend the idle sink (its monitor then runs at no clock). It stays
    # up while no client is connected, as the socket-activated server of a desktop is there
    # when a client comes.
    spawn_user pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=yes \
        --log-target=stderr -L module-native-protocol-unix \
        -L "module-null-sink sink_name=$sink rate=44100 sink_properties=device.description=Korvane_test_sink" \
        >"$tmp/pulse.log" 2>&1 </dev/null &
    pulse_pid=$!
}

start_pipewire() {
    # Debian's stock configuration with three additions in the user's configuration folder:
    # the null sink as PipeWire's own node, there before any client comes; no monitors of
    # real devices (the sink stays the only one); and no flatpak portal.
    user_file .config/pipewire/pipewire.conf.d/korvane-sink.conf \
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
        ']'
    # Named to come before 90-enable-all.lua, which acts on these settings.
    user_file .config/wireplumber/main.lua.d/51-korvane.lua \
        'alsa_monitor.enabled = false' \
        'v4l2_monitor.enabled = false' \
        'libcamera_monitor.enabled = false' \
        'default_access.properties["enable-flatpak-portal"] = false'
    user_file .config/wireplumber/bluetooth.lua.d/51-korvane.lua 'bluez_monitor.enabled = false'

    spawn_user pipewire >"$tmp/pipewire.log" 2>&1 </dev/null &
    pipewire_pid=$!
    pipewire_listening() { alive "$pipewire_pid" && [[ -S "$runtime/pipewire-0" ]]; }
    wait_until "pipewire" pipewire_listening
    spawn_user wireplumber >"$tmp/wireplumber.log" 2>&1 </dev/null &
    wireplumber_pid=$!
    spawn_user pipewire-pulse >"$tmp/pipewire-pulse.log" 2>&1 </dev/null &
    pulse_pid=$!
    pulse_name=pipewire-pulse
}

servers_alive() {
    alive "$pulse_pid" || return 1
    [[ "$sound_server" != pipewire ]] || { alive "$pipewire_pid" && alive "$wireplumber_pid"; }
}
"start_$sound_server"
sink_present() {
    servers_alive && as_user pactl list short sinks | grep -q "^[0-9]*[[:space:]]${sink}[[:space:]]"
}
wait_until "$sound_server" sink_present
# On PipeWire the choice goes to WirePlumber's metadata, which may not be there yet when the
# sink is, and WirePlumber takes it up in its own time: asked again until it holds.
make_default() {
    servers_alive && as_user pactl set-default-sink "$sink" &&
        [[ "$(as_user pactl get-default-sink)" == "$sink" ]]
}
wait_until "$sink as the default sink" make_default
as_user pactl set-default-source "$sink.monitor" >/dev/null 2>&1 || true

# The tests' own settings, the caller's among them.
while IFS= read -r name; do
    [[ "$name" == KORVANE_DESK ]] || session_env+=("$name=${!name}")
done < <(compgen -e | grep '^KORVANE_' || true)
session_env+=(KORVANE_SOUND_SERVER="$sound_server" KORVANE_TEST_SINK="$sink"
              KORVANE_DESKTOP_DIR="$tmp" KORVANE_DESK_USER="$user" KORVANE_DESK_UID="$uid"
              KORVANE_DESK_GID="$gid")
log "$user's desk (uid $uid): DISPLAY=$display, $sound_server on $runtime/pulse/native, sink $sink"

run=(env -i "${session_env[@]}")
if [[ "$command_as" == root ]]; then
    printf '%s\n' "${session_env[@]}" >"$tmp/session.env"
    run=(env -i)
    for entry in "${session_env[@]}"; do
        [[ "$entry" == XDG_RUNTIME_DIR=* ]] || run+=("$entry")
    done
    run+=(KORVANE_DESK_SESSION="$tmp/session.env" PULSE_SERVER="unix:$runtime/pulse/native"
          PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
elif [[ "$desk" == user ]]; then
    run=(setpriv --reuid="$uid" --regid="$gid" --init-groups "${run[@]}")
fi
setsid "${run[@]}" "$@" <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
cmd_pid_done=$cmd_pid
cmd_pid=""
stop_session "$cmd_pid_done"
for name_pid in "Xvfb:$xvfb_pid" "openbox:$wm_pid" "$pulse_name:$pulse_pid" \
    "pipewire:$pipewire_pid" "wireplumber:$wireplumber_pid" "dbus-daemon:$bus_pid"; do
    [[ -n "${name_pid#*:}" ]] || continue
    alive "${name_pid#*:}" || log "${name_pid%%:*} died while the command ran"
done
exit "$status"
