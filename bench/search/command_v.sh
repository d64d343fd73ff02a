#!/usr/bin/env bash
# Times start's program search against the shell's "command -v" on the same
# PATH: 10, 100 and 1000 directories of 500 files each, for a name found in
# none of them and for one found in the last. Prints the medians, the ratio
# of the two, and how each grows with the number of directories.
# Usage: bench/search/command_v.sh [BUILD_DIR]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-$here/../../build}")
bench="$build/bench/search_bench"
hyperfine=$(command -v hyperfine)
# The benchmark programs are off by default: turned on in the tree given,
# and this one built (again, if its sources changed).
cmake -S "$here/../.." -B "$build" -DSTART_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target search_bench >/dev/null

tree=$(mktemp -d "${TMPDIR:-/tmp}/search-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
runs=${RUNS:-40}

# 1000 directories of 500 ordinary files; the name to find ("found_N") lies
# in the last directory of the PATH of N directories. The PATH entries are
# relative to the tree (the current directory of every run): 1000 absolute
# ones would not fit the 8189 characters a search list may hold.
for d in $(seq -f %03g 0 999); do
  mkdir "$tree/d$d"
  (cd "$tree/d$d" && seq -f "tool%03g_$d" 0 499 | xargs touch)
done
for n in 10 100 1000; do
  found="$tree/d$(printf %03d $((n - 1)))/found_$n"
  : >"$found" && chmod 755 "$found"
done

results="$tree/results"
mkdir "$results"
for n in 10 100 1000; do
  path=$(seq -f "d%03g" 0 $((n - 1)) | paste -sd:)
  found="$tree/d$(printf %03d $((n - 1)))/found_$n"
  # cwd is the tree itself: the current directory holds no candidate.
  (cd "$tree" && env PATH="$path" "$hyperfine" -N --warmup 3 --runs "$runs" --style none \
      --export-csv "$results/$n.csv" \
      -n "start-none"  "$bench no_such_program -" \
      -n "shell-none"  "/bin/sh -c '! command -v no_such_program'" \
      -n "start-last"  "$bench found_$n $found" \
      -n "shell-last"  "/bin/sh -c 'command -v found_$n'" >/dev/null)
done

# hyperfine's CSV: command,mean,stddev,median,... in seconds.
for n in 10 100 1000; do
  tail -n +2 "$results/$n.csv" | awk -F, -v n=$n '{ print n, $1, $4 * 1000 }'
done | awk '
  { ms[$1 " " $2] = $3 }
  END {
    printf "%-6s %-5s %12s %12s %8s\n", "dirs", "case", "start ms", "command -v", "ratio"
    split("10 100 1000", sizes, " ")
    for (i = 1; i <= 3; i++) for (c = 0; c < 2; c++) {
      kind = c ? "last" : "none"; n = sizes[i]
      s = ms[n " start-" kind]; h = ms[n " shell-" kind]
      printf "%-6d %-5s %12.3f %12.3f %8.2f\n", n, kind, s, h, s / h
    }
    print "\ngrowth of the median (cost above the 10-directory run, per extra directory):"
    split("start shell", who, " ")
    for (w = 1; w <= 2; w++) for (c = 0; c < 2; c++) {
      kind = c ? "last" : "none"; base = ms["10 " who[w] "-" kind]
      printf "  %-5s %-5s  10->100: %7.2f us/dir   10->1000: %7.2f us/dir\n", who[w], kind,
             (ms["100 " who[w] "-" kind] - base) / 90 * 1000, (ms["1000 " who[w] "-" kind] - base) / 990 * 1000
    }
  }'
