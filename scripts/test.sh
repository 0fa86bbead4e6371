#!/usr/bin/env bash
# Installs what is missing, then builds and runs the tests.
#
#   scripts/test.sh                      every test: this machine's (below), then the board
#                                        program's cross-built for arm64 under qemu-user
#   scripts/test.sh --arch native        this machine's tests only
#   scripts/test.sh --arch arm64         the board program's tests cross-built for arm64 (or
#   scripts/test.sh --arch armhf         armhf) and run under qemu-user
#
# This machine's tests: the normal build (core and desktop; it also packs the Debian packages and
# checks the unpacked copies), the core under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the core under ThreadSanitizer; then a short regression run of every fuzz target, and, when
# SOAK_SECONDS is set, a soak of tarnvale-bridge of that length. Plain char is signed on x86 and
# unsigned on ARM: the normal build sets it signed and the AddressSanitizer build unsigned, so the
# core's tests meet both without an extra build.
# An ARM architecture: everything without Qt (core, simulators, headless program, their tests and
# the end-to-end tests against the ARM tarnvale-bridge, the package check), built with Debian's
# cross toolchain in build/<arch>; ctest runs each test program through qemu-user. No desktop
# program, no benchmarks, no sanitizers (the host's builds cover those).
# The last line gives the totals as "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

arches=()
while (($# > 0)); do
  case $1 in
    --arch)
      arches+=("${2:-}")
      shift 2 || shift
      ;;
    --arch=*)
      arches+=("${1#--arch=}")
      shift
      ;;
    *)
      echo "uso: $0 [--arch native|arm64|armhf]..."
      echo "0 passed, 1 failed"
      exit 2
      ;;
  esac
done
((${#arches[@]} > 0)) || arches=(native arm64)
for arch in "${arches[@]}"; do
  case $arch in
    native | arm64 | armhf) ;;
    *)
      echo "arquitectura no soportada: $arch (native, arm64 o armhf)"
      echo "0 passed, 1 failed"
      exit 2
      ;;
  esac
done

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

run_native() {
  # The dashboard's page is tested in a real browser: Debian's chromium, for the tests only.
  if ! TARNVALE_EXTRA_PACKAGES="${TARNVALE_EXTRA_PACKAGES:-} chromium" \
    "$root/scripts/install-deps.sh"; then
    total_failed=$((total_failed + 1))
    return
  fi
  run_suite "normal" build/dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVALE_CHAR=signed
  # Sanitizer builds: the core and the simulators with their tests, no desktop program.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite "asan-ubsan" build/asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DTARNVALE_SANITIZE=asan-ubsan \
    -DTARNVALE_GUI=OFF -DTARNVALE_BENCH=OFF -DTARNVALE_CHAR=unsigned
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_suite "tsan" build/tsan -DCMAKE_BUILD_TYPE=Debug -DTARNVALE_SANITIZE=tsan \
    -DTARNVALE_GUI=OFF -DTARNVALE_BENCH=OFF

  # Fuzz targets (clang, libFuzzer with AddressSanitizer + UBSan): each replays its committed corpus
  # and makes a fixed number of further runs. scripts/fuzz.sh searches deeper.
  unset TSAN_OPTIONS
  CC=clang CXX=clang++ run_suite "fuzz" build/fuzz -DCMAKE_BUILD_TYPE=Debug -DTARNVALE_FUZZ=ON \
    -DTARNVALE_GUI=ON -DTARNVALE_TESTS=OFF -DTARNVALE_BENCH=OFF

  # The soak runs only when asked for: SOAK_SECONDS=120 scripts/test.sh
  if [[ -n "${SOAK_SECONDS:-}" ]]; then
    echo "=== soak (${SOAK_SECONDS} s) ==="
    if "$root/scripts/build.sh" build/release -DCMAKE_BUILD_TYPE=Release -DTARNVALE_GUI=OFF \
         -DTARNVALE_TESTS=OFF && "$root/build/release/bench/bench_soak" "$SOAK_SECONDS"; then
      total_passed=$((total_passed + 1))
    else
      echo "soak: falló"
      total_failed=$((total_failed + 1))
    fi
  fi
}

# The board program for an ARM architecture, cross-built and run under qemu-user.
run_cross() {
  local arch=$1
  if ! "$root/scripts/install-deps.sh" --arch "$arch"; then
    total_failed=$((total_failed + 1))
    return
  fi
  run_suite "$arch (qemu-user)" "build/$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNVALE_GUI=OFF -DTARNVALE_BENCH=OFF
}

for arch in "${arches[@]}"; do
  if [[ $arch == native ]]; then
    run_native
  else
    run_cross "$arch"
  fi
done

echo "$total_passed passed, $total_failed failed"
[[ $total_failed -eq 0 ]]
