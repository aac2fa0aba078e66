#!/usr/bin/env bash
# Installs the Debian packages Korvane needs that are not installed yet.
#   scripts/deps.sh run    build and run the program
#   scripts/deps.sh test   the above, plus what the test suite starts and measures with
#   scripts/deps.sh bench  the test group, plus the peers bench/run.sh compares with
#   scripts/deps.sh package   the run group, plus what scripts/package.sh and
#                             scripts/package-check.sh build and check the .deb with
set -euo pipefail

run_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-wayland fonts-dejavu-core fonts-liberation2
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpulse-dev libasound2-dev libdbus-1-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-alsa
    fluid-soundfont-gm timgm6mb-soundfont libfluidsynth-dev libsimpleini-dev libseccomp-dev
    qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools qt6-translations-l10n
)
test_packages=(
    xvfb xauth xfonts-base openbox pulseaudio pulseaudio-utils xdotool x11-utils imagemagick
    gstreamer1.0-tools sox procps tesseract-ocr tesseract-ocr-eng gdb
    dbus-daemon libglib2.0-bin playerctl
    clang libclang-rt-14-dev clang-format clang-tidy shellcheck
    dpkg-dev debootstrap weston xwayland
    pipewire pipewire-bin pipewire-pulse wireplumber
)

bench_packages=(audacious qmmp mpv ffmpeg dbus-x11)

package_packages=(
    dpkg-dev debootstrap xvfb xauth openbox pulseaudio pulseaudio-utils xdotool x11-utils
    imagemagick
    build-essential debhelper lintian devscripts desktop-file-utils appstream appstream-compose
)

group=${1:-run}
case "$group" in
    run) wanted=("${run_packages[@]}") ;;
    test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
    bench) wanted=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
    package) wanted=("${run_packages[@]}" "${package_packages[@]}") ;;
    *) echo "usage: $0 [run|test|bench|package]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ "$status" == installed ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    echo "deps: all ${group} packages are installed"
    exit 0
fi

echo "deps: installing ${missing[*]}"
as_root=()
if ((EUID != 0)); then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
