# Cross-building for arm64 (a 64-bit Raspberry Pi OS) with Debian's cross compiler and the
# arm64 development packages installed beside the native ones (scripts/setup-arm64.sh).
# Tests run under qemu-user; the arm64 C library comes from the multiarch libc6:arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
set(TILTOR_DEB_ARCHITECTURE arm64)
