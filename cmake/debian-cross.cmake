# Cross build for a Debian architecture with Debian's own cross toolchain and the multiarch -dev
# packages of that architecture (scripts/install-deps.sh --arch ARCH installs both). Included by
# toolchain-<arch>.cmake, which sets TARNVALE_DEB_ARCH first.
#
# There is no separate sysroot: the cross compiler finds its C library in /usr/<triplet>, and the
# libraries of the multiarch packages in /usr/lib/<triplet> beside the host's, with the headers in
# /usr/include. The tests run under qemu-user; the dynamic loader and libraries they need come from
# the same multiarch packages (/lib/ld-linux-*.so), so qemu needs no library prefix.
if(TARNVALE_DEB_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(TARNVALE_CROSS_TRIPLET aarch64-linux-gnu)
  set(TARNVALE_CROSS_QEMU qemu-aarch64-static)
elseif(TARNVALE_DEB_ARCH STREQUAL "armhf")
  set(CMAKE_SYSTEM_PROCESSOR arm)
  set(TARNVALE_CROSS_TRIPLET arm-linux-gnueabihf)
  set(TARNVALE_CROSS_QEMU qemu-arm-static)
  # g++ notes every standard container iterator passed by value that GCC 7.1 passed otherwise;
  # everything here is built by one compiler, so the note says nothing.
  set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
else()
  message(FATAL_ERROR "debian-cross.cmake: TARNVALE_DEB_ARCH must be arm64 or armhf")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TARNVALE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNVALE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARNVALE_CROSS_TRIPLET})

# With the library architecture set, find_library and find_package look in /usr/lib/<triplet>,
# never in the host's folder.
# pkg-config reads the target's .pc files only (and the architecture-free ones).
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${TARNVALE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest and gtest_discover_tests run the test programs through qemu-user.
find_program(TARNVALE_CROSS_EMULATOR ${TARNVALE_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNVALE_CROSS_EMULATOR})
