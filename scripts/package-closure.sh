#!/usr/bin/env bash
# What installing Korvane's package pulls onto a minimal Debian 12 system, beside the peers:
# packages and disk space that `apt-get install --no-install-recommends` would add to a fresh
# debootstrap minbase root (what Depends alone brings; apt adds Recommends on an ordinary
# install). Needs root (debootstrap, chroot) and the package (scripts/package.sh).
#
#   scripts/package-closure.sh [PEER...]     (default peers: audacious mpv qmmp)
#
# KORVANE_DEBIAN_BASE   the pristine root, shared with scripts/package-check.sh
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
base=${KORVANE_DEBIAN_BASE:-/var/tmp/korvane-debian12}
mirror=${KORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
peers=("$@")
((${#peers[@]})) || peers=(audacious mpv qmmp)

((EUID == 0)) || { echo "package-closure: needs root (debootstrap, chroot)" >&2; exit 2; }
deb=$(find "$here/build-pkg" -maxdepth 1 -name 'korvane_*.deb' 2>/dev/null | sort | head -n1)
[[ -n "$deb" ]] || { echo "package-closure: no package; run scripts/package.sh" >&2; exit 2; }

if [[ ! -e "$base/.korvane-base" ]]; then
    rm -rf "$base.partial"
    debootstrap --variant=minbase bookworm "$base.partial" "$mirror" >&2
    mv "$base.partial" "$base"
    touch "$base/.korvane-base"
fi
root=$(mktemp -d /var/tmp/korvane-closure.XXXXXX)
trap 'rm -rf --one-file-system "$root"' EXIT
cp -a "$base/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/root/"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null

printf '| package | packages | disk space |\n| --- | --- | --- |\n'
for target in "/root/$(basename "$deb")" "${peers[@]}"; do
    summary=$(chroot "$root" env DEBIAN_FRONTEND=noninteractive \
        apt-get install --no-install-recommends --assume-no "$target" 2>&1 || true)
    count=$(sed -n 's/^.* upgraded, \([0-9]*\) newly installed.*$/\1/p' <<<"$summary")
    space=$(sed -n 's/^After this operation, \(.*\) of additional disk space.*$/\1/p' <<<"$summary")
    name=$target
    [[ "$target" != /root/* ]] || name="korvane $(dpkg-deb -f "$deb" Version)"
    printf '| %s | %s | %s |\n' "$name" "${count:-?}" "${space:-?}"
done
