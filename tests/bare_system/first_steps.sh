#!/usr/bin/env bash
# The CI script's first steps (setup, then the format check) on a bare Debian 12, as a fresh
# machine has it: a minbase debootstrap (cached under /var/cache/tiltor-ci) with a clone of this
# branch's last commit, running .ci/run up to its format check. Needs root and a Debian mirror
# (DEBIAN_MIRROR); without root it says so and exits 77 (skipped). At most 15 minutes; about 3
# with the cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a chroot needs root"
    exit 77
fi
./scripts/setup.sh bare
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=/var/cache/tiltor-ci
base=$cache/bookworm-minbase.tar.gz
work=$(mktemp -d /tmp/tiltor-bare.XXXXXX)
root=$work/root
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$base" ]; then
    echo "bootstrapping a minbase Debian 12 into $base (once)"
    mkdir -p "$cache"
    timeout 600 debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" > "$work/debootstrap.log" ||
        { tail -20 "$work/debootstrap.log"; exit 1; }
    tar -C "$work/fresh" -czf "$base.part" . && mv "$base.part" "$base"
    rm -rf "$work/fresh"
fi
mkdir "$root"
tar -C "$root" -xzf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
git clone -q --no-local . "$root/src"
# What a fresh machine lacks is the point: make and git must come from the setup step.
for tool in make git clang-format cmake; do
    if chroot "$root" sh -c "command -v $tool" > /dev/null; then
        echo "the bare system has $tool already: it proves nothing"
        exit 1
    fi
done
timeout 900 chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    CI_STOP_AFTER=formatting /bin/bash -c 'cd /src && .ci/run'
echo "bare system: setup and format check passed"
