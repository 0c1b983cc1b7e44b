#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Packages already present are skipped; apt-get update runs only when something is missing.
set -euo pipefail
packages=(cmake g++ make pkg-config
          libpoco-dev libboost-dev nlohmann-json3-dev libeasyloggingpp-dev
          libgpiod-dev  # the gpiod board (libgpiod 1.6)
          libsystemd-dev  # sd_notify: ready, watchdog, stopping
          libgtest-dev curl python3 python3-venv python3-pip python3-setuptools python3-wheel
          # MPF 0.57 (the LISY tests run it from the reference folder)
          python3-ruamel.yaml python3-serial python3-serial-asyncio python3-psutil
          python3-terminaltables python3-packaging python3-prompt-toolkit python3-pil
          python3-sortedcontainers)
# `setup.sh fuzz`: the fuzzing tool chain as well; `setup.sh browser`: what the panel's
# browser tests drive; `setup.sh package`: what building and checking the .deb takes;
# `setup.sh format`: the formatter the house style is checked with; `setup.sh bare`: what the
# check of the CI script's first steps on a bare system bootstraps it with; `setup.sh machine`:
# the booted test machine (QEMU, a Debian root made by debootstrap, the kernel headers its
# module is built against).
case "${1:-}" in
    fuzz) packages+=(clang libfuzzer-14-dev) ;;
    browser) packages+=(chromium chromium-driver python3-selenium) ;;
    package) packages+=(dpkg-dev systemd adduser) ;;
    format) packages+=(clang-format git) ;;  # git: the formatter's list of files
    bare) packages+=(debootstrap git) ;;
    machine) packages+=(qemu-system-x86 qemu-utils debootstrap e2fsprogs linux-headers-amd64) ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
