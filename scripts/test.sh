#!/usr/bin/env bash
# Checks the formatting, builds the launcher and runs every test: the normal build (warnings
# are errors), then the tests again under AddressSanitizer and UndefinedBehaviorSanitizer with
# the leak check, then the unit tests of the threaded libraries under ThreadSanitizer. In each
# build the unit-test programs also run once with their tests in shuffled order (KTN_TEST_SEED
# repeats an order). Last, the fuzz targets are built with clang and each runs for a short
# while on its seeds, so a change that breaks a parser fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

# The builds and the tests' files take about 11 GiB at their peak; a disk that fills up midway
# fails tests for no fault of theirs, so say so before it happens.
for folder in . "${TMPDIR:-/tmp}"; do
  free_kib=$(df -Pk "$folder" | awk 'NR == 2 { print $4 }')
  if [ "$free_kib" -lt $((12 * 1024 * 1024)) ]; then
    echo "warning: only $((free_kib / 1024)) MiB free in $folder; the run needs about 11 GiB" >&2
  fi
done
seed=${KTN_TEST_SEED:-$(((RANDOM << 15 | RANDOM) % 99999 + 1))}

# Every source file is formatted as .clang-format says.
find project tests bench tools \( -name '*.cc' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

# Runs each unit-test program of a build folder once (the programs that CTest lists, without
# the integration tests and the fuzz replays; with a second argument, only those of the labels
# it matches), its tests in the order of the seed, so a test that leans on what another one
# left behind in the process shows up. The output of a program that fails is printed.
shuffled_run() {
  local logs
  logs=$(mktemp -d)
  echo "Shuffled run in $1, seed $seed (KTN_TEST_SEED=$seed repeats it)"
  local status=0
  (cd "$1" && ctest --show-only=json-v1 ${2:+-L "$2"} | python3 -c '
import json, sys
for program in sorted({t["command"][0] for t in json.load(sys.stdin)["tests"]
                       if not t["name"].startswith(("integration.", "fuzz."))}):
    print(program)' |
    (cd tests && xargs -P "$jobs" -I{} sh -c '
      log="$1/$(basename "$2").log"
      timeout 1800 "$2" --gtest_shuffle --gtest_random_seed="$3" >"$log" 2>&1 && exit 0
      echo "shuffled: $2 failed with seed $3"
      cat "$log"
      exit 1' sh "$logs" {} "$seed")) || status=1
  rm -rf "$logs"
  return "$status"
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTN_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 900)
# CTest passes over a name in the slow list that is no test, so a renamed test would leave the
# quick loop's split without a word.
known_tests=$(cd build && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
for name in $(sed -n '/^set(_ktn_slow_tests/,/^)/s/^ \{2,\}//p' tests/slow_tests.cmake); do
  grep -qxF "$name" <<<"$known_tests" ||
    { echo "tests/slow_tests.cmake names $name, which is no test of the build" >&2; exit 1; }
done
shuffled_run build

if [ "${KTN_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKTN_SANITIZE=ON \
    -DKTN_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  # Every leak fails the run, except what the system libraries keep (tests/sanitizers/lsan.supp).
  # Whole allocation stacks let those entries name the library call that made the memory.
  (
    export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1"
    export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    (cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)
    shuffled_run build-asan
  )

  # ThreadSanitizer, on the unit tests of the libraries that run threads (the worker, the
  # hasher, the checkers, the transfers, the process reaper and the UI thread's loop), and
  # only the programs those tests start. The system libraries are not instrumented and their
  # own locks (GLib's futexes) are invisible to the checker, so their memory calls are left
  # out (ignore_noninstrumented_modules); every access of our code, its strings included
  # (KTN_TSAN), stays checked.
  tsan_labels='^(platform|core|engine|transfer|patch|windows)$'
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTN_TSAN=ON \
    -DKTN_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target ktn_platform_tests ktn_core_tests \
    ktn_engine_tests ktn_transfer_tests ktn_patch_tests ktn_windows_tests zorv_game ktn-fetch
  (
    export TSAN_OPTIONS="ignore_noninstrumented_modules=1:second_deadlock_stack=1"
    (cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 900 -L "$tsan_labels")
    shuffled_run build-tsan "$tsan_labels"
  )
fi

# About 20 seconds per target, a few targets at a time, from the seeds alone: the corpora of
# longer runs in build-fuzz/ stay untouched.
corpus=$(mktemp -d)
KTN_FUZZ_CORPUS=$corpus KTN_FUZZ_PARALLEL=4 scripts/fuzz.sh all "${KTN_FUZZ_SECONDS:-20}"
rm -rf "$corpus"
