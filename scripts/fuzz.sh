#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs them on their seeds and dictionaries.
#
#   scripts/fuzz.sh TARGET [SECONDS]   one target (default 600 seconds)
#   scripts/fuzz.sh all [SECONDS]      every target, KTN_FUZZ_PARALLEL (default 4) at a time
#   scripts/fuzz.sh list               the target names
#
# The corpus of each target grows in build-fuzz/corpus/TARGET (or KTN_FUZZ_CORPUS/TARGET) and
# is reused by the next run; an empty folder starts from the seeds alone. An input that finds a fault is written to
# build-fuzz/findings/TARGET/ and makes the run fail; once the fault is fixed, keep the input
# under tests/fuzz/regressions/TARGET/, where the ordinary tests replay it in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_dir=$PWD/tests/fuzz
targets() {
  for f in "$fuzz_dir"/*_fuzz.cc; do
    basename "$f" _fuzz.cc
  done
}

usage() {
  echo "usage: scripts/fuzz.sh TARGET|all|list [SECONDS]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
what=$1
seconds=${2:-600}
[[ $seconds =~ ^[0-9]+$ ]] || usage
if [ "$what" = list ]; then
  targets
  exit 0
fi
if [ "$what" != all ] && [ ! -f "$fuzz_dir/${what}_fuzz.cc" ]; then
  echo "fuzz: no target '$what' (targets: $(targets | tr '\n' ' '))" >&2
  exit 2
fi

scripts/setup.sh
# Absolute paths: some targets work in a scratch folder of their own.
build=$PWD/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKTN_FUZZ=ON -DKTN_BUILD_BENCH=OFF >/dev/null
if [ "$what" = all ]; then
  nice cmake --build "$build" -j "$(nproc)" --target ktn_fuzz_targets
else
  nice cmake --build "$build" -j "$(nproc)" --target "fuzz_$what"
fi

# Runs one target and prints one line of figures for it; for a run that found something, the
# end of its log (the report and the input).
run_target() {
  local target=$1 seconds=$2 build=$3
  local corpus="${KTN_FUZZ_CORPUS:-$build/corpus}/$target" findings="$build/findings/$target"
  local log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local options=(-max_total_time="$seconds" -timeout=20 -print_final_stats=1
    -artifact_prefix="$findings/")
  [ -f "$fuzz_dir/dicts/$target.dict" ] && options+=(-dict="$fuzz_dir/dicts/$target.dict")
  # Fontconfig, GTK and D-Bus keep caches for the life of the process, which LeakSanitizer
  # would report for the window targets; every other target is checked for leaks.
  local leaks=1
  case "$target" in skin | main_form) leaks=0 ;; esac
  local status=0
  # AddressSanitizer keeps the stack of every allocation and release for its reports, each
  # distinct stack for good; the JSON parser's recursion gives a new one for almost every
  # input, so a run would slow down and grow towards libFuzzer's memory limit. A report keeps
  # the stack where the fault happened; to see where its memory was taken or given back, run
  # the target on the input with ASAN_OPTIONS=malloc_context_size=30.
  ASAN_OPTIONS="malloc_context_size=0:$ASAN_OPTIONS:detect_leaks=$leaks" \
    nice "$build/fuzz/fuzz_$target" \
    "${options[@]}" "$corpus" "$fuzz_dir/seeds/$target" >"$log" 2>&1 || status=$?
  local done_line runs
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target FOUND A FAULT (exit $status); input in $findings/, log $log"
    tail -n 80 "$log"
    return 1
  fi
  echo "fuzz: $target: ${runs:-?} inputs in ${seconds}s, $(echo "$done_line" |
    grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' || echo 'no figures'), no finding"
}
export -f run_target
export fuzz_dir

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ "$what" = all ]; then
  targets | xargs -P "${KTN_FUZZ_PARALLEL:-4}" -I{} bash -c 'run_target "$@"' _ {} "$seconds" "$build"
else
  run_target "$what" "$seconds" "$build"
fi
