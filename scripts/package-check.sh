#!/usr/bin/env bash
# Checks the Debian package as a distribution and a user get it: builds it from debian/
# (scripts/package.sh), holds it to lintian --pedantic (no error, no warning), the desktop
# entry to desktop-file-validate, the AppStream metadata to appstreamcli validate and compose,
# and the binary to hardening-check; then installs build-pkg/*.deb with apt into a clean
# Debian 12 root (debootstrap, from Debian's mirror), starts the installed program there as an
# ordinary user on that user's desk (scripts/with-desktop.sh: /run/user/UID, the session bus,
# the sound server on its default socket), loads a wave file through its dialog and listens to
# it play (tests/e2e/test_installed_e2e.cpp). The test itself runs as root, which chroot needs,
# and starts the program as the desk's user with the session's environment. Last, the
# package's autopkgtest (debian/tests) runs there as a test bed runs it. Needs root
# (debootstrap, chroot, mounts).
#
#   scripts/package-check.sh
#
# KORVANE_DEBIAN_BASE   the pristine root, made once and kept (default /var/tmp/korvane-debian12)
# KORVANE_DEBIAN_MIRROR default http://deb.debian.org/debian
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

# On the desk: the desk's user is known in the root too, as an installed system knows its
# users; then the test.
if [[ "${1:-}" == --on-desk ]]; then
    root=$2
    tests_build=$3
    getent passwd "$KORVANE_DESK_USER" >>"$root/etc/passwd"
    getent group "$KORVANE_DESK_GID" >>"$root/etc/group"
    exec env KORVANE_INSTALLED_ROOT="$root" \
        ctest --test-dir "$tests_build" -R 'e2e/test_installed_e2e' --output-on-failure -V
fi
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
tree=$here/build-pkg/src/debian/korvane

log "lintian --pedantic $(basename "$deb")"
# Infos and pedantic tags are shown and explained in docs/PACKAGING.md; errors and warnings fail.
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning "$deb"

log "desktop entry and AppStream metadata"
desktop-file-validate "$tree/usr/share/applications/org.korvane.Korvane.desktop"
appstreamcli validate --pedantic --no-net --explain \
    "$tree/usr/share/metainfo/org.korvane.Korvane.metainfo.xml"

# What a distribution's catalogue makes of the package: composed as a software centre reads it,
# with the entry's icon cached and the screenshot's URL kept.
composed=$(mktemp -d /tmp/korvane-compose.XXXXXX)
appstreamcli compose --no-net --print-report=full --origin=korvane --prefix=/usr \
    --result-root="$composed" "$tree"
catalog=$composed/usr/share/swcatalog/xml/korvane.xml.gz
for wanted in '<id>org.korvane.Korvane</id>' '<icon type="cached" width="64" height="64">' \
    '<image type="source">https://korvane.org/screenshots/'; do
    zcat "$catalog" | grep -q -F "$wanted" || { log "composed catalogue lacks $wanted"; exit 1; }
done
rm -rf "$composed"

log "hardening of the installed binaries"
# Fortify is seen in the compile commands: hardening-check cannot tell a call the compiler
# left unchecked (its buffer's size is known only at run time) from an unfortified build.
while IFS= read -r binary; do
    hardening-check --nofortify --nocfprotection "$binary"
done < <(find "$tree" -type f -perm -u+x -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
commands=$here/build-pkg/src/build-deb/compile_commands.json
compiled=$(grep -c -F '"command"' "$commands" || true)
((compiled > 0)) || { log "no compile commands in $commands"; exit 1; }
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -O2; do
    unflagged=$(grep -F '"command"' "$commands" | grep -c -v -F -e " $flag " || true)
    ((unflagged == 0)) || { log "$unflagged of $compiled compile commands lack $flag"; exit 1; }
done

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
# The desktop's X socket and the test's own files live under /tmp, the session's runtime
# folders (its bus and sound sockets) under /run/user.
bind /tmp
mkdir -p /run/user
bind /run/user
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
    /usr/share/man/man1/korvane.1.gz /usr/share/metainfo/org.korvane.Korvane.metainfo.xml \
    /usr/share/doc/korvane/copyright /usr/share/doc/korvane/changelog.gz; do
    [[ -e "$root$f" ]] || { log "missing after install: $f"; exit 1; }
done

"$here/scripts/build.sh" "$tests_build" --target e2e_test_installed_e2e -DKORVANE_BENCH=OFF
"$here/scripts/with-desktop.sh" --command-as-root \
    "$here/scripts/package-check.sh" --on-desk "$root" "$tests_build"
log "the installed package starts, loads and plays"

# The package's own autopkgtest, as a distribution's test bed runs it: its Depends installed,
# run as root in the clean root with a private X server and PulseAudio of its own.
log "the autopkgtest (debian/tests) in the clean root"
read -r -a test_depends < <(sed -n '/^Depends:/s/^Depends: *@, *//p' "$here/debian/tests/control" | tr -d ',')
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${test_depends[@]}" </dev/null
rm -rf "$root/root/autopkgtest"
cp -r "$here/debian/tests" "$root/root/autopkgtest"
read -r -a tests < <(sed -n 's/^Tests: *//p' "$here/debian/tests/control" | tr -d ',')
for test in "${tests[@]}"; do
    scratch=$(chroot "$root" mktemp -d)
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        AUTOPKGTEST_TMP="$scratch" "/root/autopkgtest/$test" </dev/null
    rm -rf "${root:?}$scratch"
    log "autopkgtest $test passed"
done
