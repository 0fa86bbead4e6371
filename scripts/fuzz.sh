#!/usr/bin/env bash
# Deeper fuzzing: runs one fuzz target (or all of them, one after the other) for the given number
# of seconds each, starting from the committed corpus. New inputs go to build/fuzz-work/<target>/,
# never into the repository; copy the ones worth keeping into fuzz/corpus/<target>/ by hand
# (after `-merge=1` to keep only those that add coverage). Findings are written to the same
# folder as crash-*, leak-* or timeout-* files.
#
#   scripts/fuzz.sh TARGET|all SECONDS [extra libFuzzer flags...]
#
# Targets: the names of fuzz/*.cpp (radio_stream, radio_reply, ysf_client, ysffich, ysfpayload,
# bridge_rx, config, host_list, and the desktop's gui_dmr_answer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -lt 2 ]]; then
  echo "uso: scripts/fuzz.sh OBJETIVO|all SEGUNDOS [opciones de libFuzzer...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

dir=${TARNVALE_FUZZ_BUILD:-$root/build/fuzz}
"$root/scripts/install-deps.sh"
CC=clang CXX=clang++ "$root/scripts/build.sh" "${dir#"$root"/}" -DCMAKE_BUILD_TYPE=Debug \
  -DTARNVALE_FUZZ=ON -DTARNVALE_GUI=ON -DTARNVALE_TESTS=OFF -DTARNVALE_BENCH=OFF

if [[ $target == all ]]; then
  mapfile -t targets < <(cd "$dir/fuzz" && ls fuzz_* | sed -n 's/^fuzz_//p' | grep -v '^make_seeds$')
else
  targets=("$target")
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}
status=0
for t in "${targets[@]}"; do
  bin=$dir/fuzz/fuzz_$t
  if [[ ! -x $bin ]]; then
    echo "no existe el objetivo $t" >&2
    exit 2
  fi
  work=$root/build/fuzz-work/$t
  mkdir -p "$work"
  dict=()
  [[ -f $root/fuzz/$t.dict ]] && dict=(-dict="$root/fuzz/$t.dict")
  echo "=== $t: ${seconds} s"
  if ! "$bin" "$work" "$root/fuzz/corpus/$t" -max_total_time="$seconds" -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/" "${dict[@]}" "$@"; then
    echo "$t: hallazgo en $work" >&2
    status=1
  fi
done
exit $status
