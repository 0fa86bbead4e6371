#!/usr/bin/env bash
# Runs the bridge without a radio or a network: the radio simulator on a pseudo-terminal, the
# server simulator on 127.0.0.1 and tarnvale-bridge between them. The simulated radio talks every
# 10 s and a station on the simulated server every 13 s; the bridge's log shows each over.
# Ctrl-C stops everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
bin="$root/build/demo"
cmake -S "$root" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVALE_GUI=OFF \
  -DTARNVALE_TESTS=OFF -DTARNVALE_BENCH=OFF >/dev/null
cmake --build "$bin" -j "$(nproc)" --target tarnvale-bridge tarnvale-radio-sim tarnvale-server-sim \
  >/dev/null
work=$(mktemp -d -t tarnvale-demo-XXXXXX)
port=${DEMO_PORT:-42420}

cleanup() {
  kill "${radio_pid:-}" "${server_pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/sim/tarnvale-radio-sim" --talk 10 --callsign EA1DEM >"$work/radio.out" 2>"$work/radio.err" &
radio_pid=$!
"$bin/sim/tarnvale-server-sim" --kind ysf --port "$port" --talk 13 --callsign EA9SIM \
  >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  [[ -s "$work/radio.out" ]] && break
  sleep 0.1
done
device=$(head -n 1 "$work/radio.out")
cat >"$work/demo.ini" <<INI
[general]
log_file = $work/demo.log
[ft5d]
port = $device
model = FT5D
sysop = QZ7TRL
[ysf]
callsign = QZ7TRL-1
INI
echo "Radio simulada en $device, servidor simulado en 127.0.0.1:$port (Ctrl-C para terminar)"
set +e
"$bin/src/app/tarnvale-bridge" "$work/demo.ini" --protocol YSF --host 127.0.0.1 --port "$port"
