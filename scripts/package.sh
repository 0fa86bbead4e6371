#!/usr/bin/env bash
# Builds the Debian packages: installs what is missing, builds the release configuration (no
# tests, no benchmarks) and packs it with CPack into build/package/deb/. The last lines are the
# packages' paths.
#
#   scripts/package.sh                 tarnvale (desktop) and tarnvale-bridge (headless, no Qt)
#                                      for this machine, built in build/package
#   scripts/package.sh --arch arm64    tarnvale-bridge for a board, cross-built with Debian's
#   scripts/package.sh --arch armhf    cross toolchain in build/package-<arch>
#
# Install on this machine: sudo apt install ./build/package/deb/tarnvale*_amd64.deb
# On a board: sudo apt install ./tarnvale-bridge_<version>_arm64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

arch=""
case ${1:-} in
  "") ;;
  --arch) arch=${2:-} ;;
  --arch=*) arch=${1#--arch=} ;;
  *)
    echo "uso: $0 [--arch arm64|armhf]" >&2
    exit 2
    ;;
esac
native=$(dpkg --print-architecture)
if [[ $arch == "$native" ]]; then
  arch=""
fi

if [[ -z $arch ]]; then
  "$root/scripts/install-deps.sh"
  dir=build/package
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DTARNVALE_GUI=ON \
    -DTARNVALE_TESTS=OFF -DTARNVALE_BENCH=OFF
  made_arch=$native
else
  toolchain="$root/cmake/toolchain-$arch.cmake"
  if [[ ! -f $toolchain ]]; then
    echo "$0: arquitectura no soportada: $arch (arm64 o armhf)" >&2
    exit 2
  fi
  "$root/scripts/install-deps.sh" --arch "$arch"
  dir=build/package-$arch
  "$root/scripts/build.sh" "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DTARNVALE_GUI=OFF -DTARNVALE_TESTS=OFF -DTARNVALE_BENCH=OFF
  made_arch=$arch
fi

# Packages of the other architectures stay beside these.
out="$root/build/package/deb"
staging="$root/$dir/cpack"
rm -rf "$staging"
mkdir -p "$out"
rm -f "$out"/tarnvale_*_"$made_arch".deb "$out"/tarnvale-bridge_*_"$made_arch".deb
(cd "$root/$dir" && cpack -G DEB -B "$staging" >/dev/null)
mv "$staging"/*.deb "$out"/
rm -rf "$staging"
ls "$out"/tarnvale*_"$made_arch".deb
