#!/usr/bin/env bash
# The package on a booted Debian 12: builds (or takes from the cache) the machine's disk,
# builds the kernel model of the Pi's header and expanders against the disk's kernel, boots it
# under QEMU, installs the package there and runs the scenarios; one line per scenario, the
# serial log's relevant lines on failure, non-zero on any failure.
# Usage: run.sh PACKAGE.deb
#   TILTOR_MACHINE_SCENARIOS: "default" (CI's), a group ("real-time", "pulse-lengths"), "all", or names.
#   TILTOR_MACHINE_TIMEOUT: seconds the booted machine may take (default 900); it is then killed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1")
selection=${TILTOR_MACHINE_SCENARIOS:-default}
limit=${TILTOR_MACHINE_TIMEOUT:-900}
work=${TILTOR_MACHINE_WORK:-$(dirname "$deb")/machine-vm}
started=$(date +%s)

headers=$(find /usr/src -maxdepth 1 -name 'linux-headers-*-amd64' | sort -V | tail -1)
[ -n "$headers" ] || { echo "machine test: no linux-headers-*-amd64 (scripts/setup.sh machine)" >&2; exit 1; }
kernel=${headers#/usr/src/linux-headers-}
# What the package needs at run time, installed into the disk beforehand: the machine has no
# network, so apt installs the package alone.
depends=$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g')
disk=$("$here/image.sh" "$kernel" "$depends")
image_done=$(date +%s)

rm -rf "$work" && mkdir -p "$work/payload"
cp -r "$here/model" "$work/model"
make -s -C "$headers" M="$work/model" modules > "$work/model.log" 2>&1 \
    || { cat "$work/model.log" >&2; exit 1; }
cp "$work/model/machine_model.ko" "$here"/{guest.sh,lib.sh,model.py} "$work/payload/"
cp -r "$here/scenarios" "$work/payload/"
cp "$deb" "$work/payload/tiltor.deb"
echo "$selection" > "$work/payload/selection"
mke2fs -q -t ext4 -d "$work/payload" "$work/payload.img" 64M > /dev/null
# Writes go to an overlay: the cached disk stays as built.
qemu-img create -q -f qcow2 -F raw -b "$disk/root.img" "$work/root.qcow2"

echo "machine test: booting $(basename "$deb") on Debian's $kernel (QEMU, no KVM)"
status=0
timeout --signal=KILL "$limit" qemu-system-x86_64 -m 1536 -smp 2 -nographic -vga none -monitor none \
    -kernel "$disk/vmlinuz" -initrd "$disk/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet systemd.show_status=0" \
    -drive "file=$work/root.qcow2,if=virtio,format=qcow2" \
    -drive "file=$work/payload.img,if=virtio,format=raw,readonly=on" \
    -serial "file:$work/console.log" -serial "file:$work/results.log" -nic none \
    > "$work/qemu.log" 2>&1 || status=$?
finished=$(date +%s)

tr -d '\r' < "$work/results.log" > "$work/results.txt" || true
sed -n 's/^report //p' "$work/results.txt"
passed=$(grep -c '^ok ' "$work/results.txt" || true)
failed=$(grep -c '^FAIL ' "$work/results.txt" || true)
grep -E '^(ok|FAIL|skip|    )' "$work/results.txt" || true
if ! grep -q '^finished$' "$work/results.txt"; then
    failed=$((failed + 1))
    [ "$status" -eq 137 ] && why="killed after ${limit}s" || why="QEMU ended with status $status"
    echo "FAIL machine: the scenarios did not finish ($why); the console's last lines:"
    tail -40 "$work/console.log" | tr -d '\r' | sed 's/^/    /'
fi
echo "machine test: image $((image_done - started)) s, booted machine $((finished - image_done)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
