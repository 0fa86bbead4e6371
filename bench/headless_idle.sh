#!/usr/bin/env bash
# Idle cost of tarnvale-bridge, linked and quiet: both simulators, no traffic. Prints the thread
# count, resident memory and the share of one core used over the measuring time.
#   bench/headless_idle.sh BUILD_DIR [SECONDS]
# With IDLE_WEB_PORT set, the dashboard listens on that port (nobody looking at it).
set -euo pipefail
bin=$(cd "$1" && pwd)
seconds=${2:-60}
work=$(mktemp -d -t tarnvale-idle-XXXXXX)
port=${IDLE_PORT:-42470}
cleanup() {
  kill "${bridge_pid:-}" "${radio_pid:-}" "${server_pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/sim/tarnvale-radio-sim" >"$work/radio.out" 2>"$work/radio.err" &
radio_pid=$!
"$bin/sim/tarnvale-server-sim" --kind ysf --port "$port" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  [[ -s "$work/radio.out" ]] && break
  sleep 0.1
done
cat >"$work/idle.ini" <<INI
[general]
log_file = $work/idle.log
[ft5d]
port = $(head -n 1 "$work/radio.out")
sysop = QZ7TRL
[ysf]
callsign = QZ7TRL
[reflector]
protocol = YSF
host = 127.0.0.1
port = $port
INI
if [[ -n "${IDLE_WEB_PORT:-}" ]]; then
  printf '[web]\nport = %s\n' "$IDLE_WEB_PORT" >>"$work/idle.ini"
fi
"$bin/src/app/tarnvale-bridge" "$work/idle.ini" 2>/dev/null &
bridge_pid=$!
for _ in $(seq 100); do
  grep -q "conectado a" "$work/idle.log" 2>/dev/null && break
  sleep 0.1
done
sleep 3  # the login's packets and the first keepalive are not idle time

ticks() { awk '{print $14 + $15}' "/proc/$bridge_pid/stat"; }
hz=$(getconf CLK_TCK)
start=$(ticks)
sleep "$seconds"
used=$(($(ticks) - start))
threads=$(awk '/^Threads:/ {print $2}' "/proc/$bridge_pid/status")
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$bridge_pid/status")
echo "threads: $threads"
echo "resident memory: $(awk -v k="$rss" 'BEGIN {printf "%.1f MB", k / 1024}')"
echo "cpu: $(awk -v t="$used" -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.3f %% of a core over %d s", 100 * t / hz / s, s}')"
ls "/proc/$bridge_pid/task" | while read -r t; do cat "/proc/$bridge_pid/task/$t/comm"; done | sort | uniq -c | tr '\n' ' '
echo
