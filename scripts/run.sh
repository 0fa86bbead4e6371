#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the desktop program.
# Arguments are handed to the program (for example a configuration file ending in .ini).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build/release -DCMAKE_BUILD_TYPE=Release -DTARNVALE_TESTS=OFF
if [[ -x "$root/build/release/src/gui/tarnvale" ]]; then
  exec "$root/build/release/src/gui/tarnvale" "$@"
fi
echo "Compilado todo lo que existe en build/release; el programa de escritorio todavía no está."
