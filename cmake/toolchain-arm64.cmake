# Cross build for Debian arm64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake ...
# (scripts/package.sh --arch arm64 and scripts/test.sh --arch arm64 use it).
set(TARNVALE_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
