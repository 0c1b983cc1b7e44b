#!/usr/bin/env bash
# What `make package-arm64` needs: the arm64 architecture in apt, Debian's cross compiler, the
# arm64 development packages beside the native ones (multiarch), and qemu to run the arm64
# tests. Not part of the two README commands: it adds an architecture to this machine's apt.
set -euo pipefail
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
packages=(g++-aarch64-linux-gnu qemu-user-static dpkg-dev
          libpoco-dev:arm64 libboost-dev:arm64 libgtest-dev:arm64
          nlohmann-json3-dev libeasyloggingpp-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
