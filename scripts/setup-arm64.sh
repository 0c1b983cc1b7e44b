#!/usr/bin/env bash
# What `make package-arm64` needs: the arm64 architecture in apt, Debian's cross compiler,
# qemu to run the arm64 tests, the arm64 libraries beside the native ones (multiarch), and a
# small sysroot with Poco's arm64 development files. Those cannot be installed beside the
# native ones (libpoco-dev pulls in a MySQL client -dev package that is not multiarch), so they
# are unpacked into build-arm64-sysroot/ instead. Not part of the two README commands: it adds
# an architecture to this machine's apt.
set -euo pipefail
cd "$(dirname "$0")/.."
sysroot=$(pwd)/build-arm64-sysroot
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
poco_libraries=(libpocofoundation80 libpocoutil80 libpoconet80 libpocojson80 libpocoxml80)
packages=(g++-aarch64-linux-gnu qemu-user-static dpkg-dev
          libboost-dev:arm64 libgtest-dev:arm64 libgpiod-dev:arm64 libsystemd-dev:arm64 zlib1g-dev:arm64 libpcre3-dev:arm64 libexpat1-dev:arm64
          "${poco_libraries[@]/%/:arm64}")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $sudo dpkg --add-architecture arm64
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
if [ ! -f "$sysroot/usr/lib/aarch64-linux-gnu/cmake/Poco/PocoConfig.cmake" ]; then
    downloads=$(mktemp -d)
    chmod 755 "$downloads"  # apt downloads as its own user
    (cd "$downloads" && apt-get download -q libpoco-dev:arm64 "${poco_libraries[@]/%/:arm64}")
    for deb in "$downloads"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
    rm -rf "$downloads"
fi
