#!/usr/bin/env bash
# Checks the Debian package the way a user gets it: installs build-pkg/*.deb with apt into a
# clean Debian 12 root (debootstrap, from Debian's mirror), then starts the installed program
# there on a private desktop, loads a wave file through its dialog and listens to it play
# (tests/e2e/test_installed_e2e.cpp). Needs root (debootstrap, chroot, mounts).
#
#   scripts/package-check.sh
#
# KORVANE_DEBIAN_BASE   the pristine root, made once and kept (default /var/tmp/korvane-debian12)
# KORVANE_DEBIAN_MIRROR default http://deb.debian.org/debian
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
base=${KORVANE_DEBIAN_BASE:-/var/tmp/korvane-debian12}
mirror=${KORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
tests_build=$here/build-pkgcheck

log() { echo "package-check: $*" >&2; }

if ((EUID != 0)); then
    log "needs root (debootstrap, chroot, mount)"
    exit 2
fi

"$here/scripts/deps.sh" package
"$here/scripts/package.sh"
deb=$(find "$here/build-pkg" -maxdepth 1 -name 'korvane_*.deb' | sort | head -n1)

if [[ ! -e "$base/.korvane-base" ]]; then
    log "making a Debian 12 root in $base"
    rm -rf "$base.partial"
    debootstrap --variant=minbase bookworm "$base.partial" "$mirror"
    mv "$base.partial" "$base"
    touch "$base/.korvane-base"
fi

# Every check starts from a copy of the pristine root, so nothing of an earlier install helps.
root=$(mktemp -d /var/tmp/korvane-root.XXXXXX)
mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" 2>/dev/null || true
    done
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root/"
bind() {
    mkdir -p "$root$1"
    mount --bind "$1" "$root$1"
    mounted+=("$root$1")
}
bind /proc
bind /dev
bind /sys
# The desktop's X and sound sockets and the test's own files all live under /tmp.
bind /tmp
cp /etc/resolv.conf "$root/etc/resolv.conf"

log "installing $(basename "$deb") with apt"
cp "$deb" "$root/root/"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -q
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q "/root/$(basename "$deb")" </dev/null
chroot "$root" dpkg -s korvane | sed -n '1,/^Depends/p'
for f in /usr/bin/korvane /usr/share/applications/org.korvane.Korvane.desktop \
    /usr/share/icons/hicolor/scalable/apps/org.korvane.Korvane.svg \
    /usr/share/icons/hicolor/48x48/apps/org.korvane.Korvane.png \
    /usr/share/man/man1/korvane.1.gz; do
    [[ -e "$root$f" ]] || { log "missing after install: $f"; exit 1; }
done

cmake -S "$here" -B "$tests_build" -G Ninja -DKORVANE_BENCH=OFF >/dev/null
cmake --build "$tests_build" --target e2e_test_installed_e2e
KORVANE_INSTALLED_ROOT=$root "$here/scripts/with-desktop.sh" \
    ctest --test-dir "$tests_build" -R 'e2e/test_installed_e2e' --output-on-failure
log "the installed package starts, loads and plays"
