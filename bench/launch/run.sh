#!/usr/bin/env bash
# Times `start /wait /b ./prog` against the yardstick, a minimal C launcher
# (posix_spawn and waitpid), side by side in one hyperfine run; prints both
# medians, their ratio and the peak resident sizes. Every run is checked:
# prog ends with 42, and a run that ends otherwise fails the benchmark.
# Usage: bench/launch/run.sh [BUILD_DIR]   (default: build; RUNS=n, default 100)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
start="$build/bin/start"
[ -x "$start" ] || { echo "build $start first (ninja -C $build start)" >&2; exit 1; }
hyperfine=$(command -v hyperfine)
runs=${RUNS:-100}

work=$(mktemp -d "${TMPDIR:-/tmp}/launch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in yardstick prog check; do
  cc -O2 -o "$work/$tool" "$here/$tool.c"
done
cd "$work"

# Sanity first: both sides really run prog and give back its code.
./check 42 ./yardstick ./prog
./check 42 "$start" /wait /b ./prog

"$hyperfine" -N --warmup 10 --runs "$runs" --style none --export-csv times.csv \
  -n yardstick "./check 42 ./yardstick ./prog" \
  -n start "./check 42 $start /wait /b ./prog" >/dev/null

# Peak resident size of each side (and of prog, which both wait for).
for i in $(seq 20); do
  CHECK_RSS=rss.yardstick ./check 42 ./yardstick ./prog
  CHECK_RSS=rss.start ./check 42 "$start" /wait /b ./prog
done

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, 'NR > 1 { median[$1] = $4 * 1000; min[$1] = $7 * 1000 }
  END {
    printf "%-10s %10s %10s\n", "", "median ms", "min ms"
    printf "%-10s %10.3f %10.3f\n", "yardstick", median["yardstick"], min["yardstick"]
    printf "%-10s %10.3f %10.3f\n", "start", median["start"], min["start"]
    printf "ratio of medians: %.3f (budget 1.10)\n", median["start"] / median["yardstick"]
  }' times.csv
y=$(sort -n rss.yardstick | tail -1)
s=$(sort -n rss.start | tail -1)
echo "peak RSS: yardstick ${y} KiB, start ${s} KiB, difference $((s - y)) KiB (budget 1024)"
