# Cross build for Debian armhf: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake ...
# (scripts/package.sh --arch armhf and scripts/test.sh --arch armhf use it).
set(TARNVALE_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
