#!/usr/bin/env bash
# Builds the Release configuration in build-release and runs every benchmark program there
# (every bench/*_bench.cc, as bench/CMakeLists.txt builds them), then prints one table of the
# summary lines they print ("summary<TAB>figure<TAB>value<TAB>limit<TAB>verdict", see
# bench/bench_report.h). A program that prints none gets a row of its own with its exit code.
#
#   scripts/bench.sh [NAME...]   (only the named benchmarks, e.g. download_bench)
#
# KTN_BENCH_JOBS sets the build's parallel jobs (default: the number of cores). The output of
# each program is kept in build-release/bench-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=${KTN_BENCH_JOBS:-$(nproc)}
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The programs, the tools the benchmarks run and the benchmarks; the tests are not needed.
cmake --build "$build" -j "$jobs" --target project/all tools/all bench/all

programs=()
if [ "$#" -gt 0 ]; then
  programs=("$@")
else
  for source in bench/*_bench.cc; do
    programs+=("$(basename "$source" .cc)")
  done
fi

logs="$build/bench-logs"
rm -rf "$logs"
mkdir -p "$logs"
rows="$logs/rows.tsv"
: >"$rows"
status=0
for name in "${programs[@]}"; do
  program="$build/bench/$name"
  if [ ! -x "$program" ]; then
    printf '%s\t(not built)\t-\t-\tFAILED\n' "$name" >>"$rows"
    status=1
    continue
  fi
  echo "== $name"
  # What it prints is shown as it runs and kept in its log; the summary lines go to the table.
  set +e +o pipefail
  "$program" 2>&1 | tee "$logs/$name.log" | grep --line-buffered -v '^summary'
  code=${PIPESTATUS[0]}
  set -e -o pipefail
  if grep -q '^summary' "$logs/$name.log"; then
    grep '^summary' "$logs/$name.log" | cut -f2- | sed "s/^/$name\t/" >>"$rows"
  else
    printf '%s\t(no summary line)\t-\t-\t%s\n' "$name" "exit $code" >>"$rows"
  fi
  if [ "$code" -ne 0 ]; then
    printf '%s\t(exit code %d)\t-\t-\tFAILED\n' "$name" "$code" >>"$rows"
    status=1
  fi
  if grep '^summary' "$logs/$name.log" | grep -qE 'MISSED|FAILED'; then status=1; fi
done

echo
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
echo "Benchmarks of $(date -u +%Y-%m-%d) on $cpu, $(nproc) cores, $memory ($(uname -sr))"
echo
python3 - "$rows" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
head = ["benchmark", "figure", "value", "at most", "verdict"]
rows = [r + [""] * (5 - len(r)) for r in rows]
widths = [max(len(r[i]) for r in rows + [head]) for i in range(5)]
def line(r):
    cells = [r[i].ljust(widths[i]) if i < 2 or i == 4 else r[i].rjust(widths[i]) for i in range(5)]
    return "| " + " | ".join(cells) + " |"
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
EOF
exit "$status"
