#!/usr/bin/env bash
# Builds the Debian package of the programs: installs what is missing, builds the release
# configuration (no tests, no benchmarks) in build/package and packs it with CPack. The last line
# is the package's path; install it with: sudo apt install ./build/package/deb/tarnvale_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build/package -DCMAKE_BUILD_TYPE=Release -DTARNVALE_GUI=ON \
  -DTARNVALE_TESTS=OFF -DTARNVALE_BENCH=OFF
out="$root/build/package/deb"
rm -rf "$out"
(cd "$root/build/package" && cpack -G DEB -B "$out" >/dev/null)
ls "$out"/*.deb
