#!/usr/bin/env bash
# Installs what is missing, builds the desktop program (release configuration, nothing else: no
# tests, no measuring programs) and starts it. Arguments are handed to the program (for example a
# configuration file ending in .ini).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNVALE_GUI=ON \
  -DTARNVALE_TESTS=OFF -DTARNVALE_BENCH=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tarnvale
exec "$root/build/release/src/gui/tarnvale" "$@"
