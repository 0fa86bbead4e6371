#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: the normal build (core
# and desktop), the core under AddressSanitizer + UndefinedBehaviorSanitizer, and the core under
# ThreadSanitizer. The last line gives the totals as "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" || { echo "0 passed, 1 failed"; exit 1; }

jobs=$(nproc)
total_passed=0
total_failed=0

run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name ==="
  if ! "$root/scripts/build.sh" "$dir" "$@"; then
    echo "$name: la compilación falló"
    total_failed=$((total_failed + 1))
    return
  fi
  local log="$root/$dir/ctest.log"
  (cd "$root/$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" \
     --timeout 300) 2>&1 | tee "$log"
  local line passed failed all
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -z "$line" ]]; then
    if grep -q "No tests were found" "$log"; then
      return
    fi
    echo "$name: ctest no terminó"
    total_failed=$((total_failed + 1))
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((all - failed))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
}

run_suite "normal" build/dev -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Sanitizer builds: the core and the simulators with their tests, no desktop program.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite "asan-ubsan" build/asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DTARNVALE_SANITIZE=asan-ubsan \
  -DTARNVALE_GUI=OFF -DTARNVALE_BENCH=OFF
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_suite "tsan" build/tsan -DCMAKE_BUILD_TYPE=Debug -DTARNVALE_SANITIZE=tsan \
  -DTARNVALE_GUI=OFF -DTARNVALE_BENCH=OFF

echo "$total_passed passed, $total_failed failed"
[[ $total_failed -eq 0 ]]
