#!/usr/bin/env bash
# Builds (or finds in the cache) the booted machine's Debian 12 disk: minbase, systemd, udev,
# the kernel whose headers the module is built against, the package's runtime dependencies and
# the unit that runs the scenarios at boot. Debian packages only; mke2fs -d, no loop mount.
# Usage: image.sh KERNEL_VERSION "DEPENDS..."  — prints the cache folder holding root.img,
# vmlinuz and initrd.img. The cache is keyed by everything that goes into the disk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kernel=$1
depends=$2
cache=${TILTOR_MACHINE_CACHE:-/var/cache/tiltor-test-machine}
mirror=${TILTOR_MACHINE_MIRROR:-http://deb.debian.org/debian}
security_mirror=${TILTOR_MACHINE_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
tools=(systemd-sysv udev kmod "linux-image-$kernel" initramfs-tools python3 curl procps)

key() { sha256sum | cut -c1-16; }
base_key=$(echo "$mirror $security_mirror ${tools[*]}" | key)
disk_key=$( (echo "$base_key $depends"; cat "$here/image.sh" "$here/runner.service") | key)
disk=$cache/disk-$disk_key
if [ -f "$disk/done" ]; then echo "$disk"; exit 0; fi
mkdir -p "$cache"

in_root() { LC_ALL=C DEBIAN_FRONTEND=noninteractive chroot "$1" "${@:2}"; }

base=$cache/base-$base_key
if [ ! -f "$base/done" ]; then
    if [ ! -f "$base/debootstrapped" ]; then
        rm -rf "$base" && mkdir -p "$base"
        echo "machine image: debootstrap (a few minutes, once)" >&2
        debootstrap --variant=minbase bookworm "$base/root" "$mirror" > "$base/debootstrap.log" 2>&1 \
            || { tail -20 "$base/debootstrap.log" >&2; exit 1; }
        touch "$base/debootstrapped"
    fi
    # The kernel the headers are for may be a security update.
    cat > "$base/root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${security_mirror} bookworm-security main
SOURCES
    in_root "$base/root" apt-get update -qq > "$base/tools.log" 2>&1 \
        || { tail -20 "$base/tools.log" >&2; exit 1; }
    # Installed in the chroot: no services are started there.
    printf '#!/bin/sh\nexit 101\n' > "$base/root/usr/sbin/policy-rc.d"
    chmod +x "$base/root/usr/sbin/policy-rc.d"
    in_root "$base/root" apt-get install -y -qq --no-install-recommends "${tools[@]}" \
        >> "$base/tools.log" 2>&1 || { tail -20 "$base/tools.log" >&2; exit 1; }
    touch "$base/done"
fi

work=$cache/work-$disk_key.$$
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
echo "machine image: the package's dependencies, then the disk" >&2
cp -a "$base/root" "$work/root"
root=$work/root
# shellcheck disable=SC2086  # a list of package names
in_root "$root" apt-get install -y -qq --no-install-recommends $depends > "$work/depends.log" 2>&1 \
    || { tail -20 "$work/depends.log" >&2; exit 1; }
in_root "$root" apt-get clean
rm -f "$root/usr/sbin/policy-rc.d"
echo tiltor-machine > "$root/etc/hostname"
echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" > "$root/etc/fstab"
# The getty on the console hangs it up when it starts; the scenarios report on ttyS1.
ln -sf /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"
ln -sf /dev/null "$root/etc/systemd/system/getty@tty1.service"
# QEMU's SMBus would take an I2C bus number; the model's adapter is the only bus.
echo "blacklist i2c_piix4" > "$root/etc/modprobe.d/machine-test.conf"
install -m 644 "$here/runner.service" "$root/etc/systemd/system/tiltor-machine-test.service"
ln -sf /etc/systemd/system/tiltor-machine-test.service \
    "$root/etc/systemd/system/multi-user.target.wants/tiltor-machine-test.service"
mkdir -p "$root/payload"
mkdir -p "$work/disk"
cp "$root/boot/vmlinuz-$kernel" "$work/disk/vmlinuz"
cp "$root/boot/initrd.img-$kernel" "$work/disk/initrd.img"
mke2fs -q -t ext4 -d "$root" "$work/disk/root.img" 3G > /dev/null
touch "$work/disk/done"
rm -rf "$disk" && mv "$work/disk" "$disk"
# One disk is kept: what an older set of scenarios or dependencies needed goes.
find "$cache" -maxdepth 1 -name 'disk-*' ! -name "disk-$disk_key" -exec rm -rf {} +
echo "$disk"
