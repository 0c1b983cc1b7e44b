# Cross-building for arm64 (a 64-bit Raspberry Pi OS) with Debian's cross compiler, the arm64
# libraries installed beside the native ones and Poco's arm64 development files unpacked into
# build-arm64-sysroot/ (scripts/setup-arm64.sh). Tests run under qemu-user; the arm64 C
# library comes from the multiarch libc6:arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
set(TILTOR_DEB_ARCHITECTURE arm64)
list(APPEND CMAKE_PREFIX_PATH ${CMAKE_CURRENT_LIST_DIR}/../build-arm64-sysroot/usr)
# The arm64 libraries the Poco libraries need, for the linker.
add_link_options(-Wl,-rpath-link,/usr/lib/aarch64-linux-gnu)
# Never the native libraries: pkg-config answers for arm64, and the x86-64 directory is ignored.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
