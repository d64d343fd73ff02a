#!/usr/bin/env bash
# The choice of a document's handler: handler_bench (the associations read,
# the handler chosen, its command built, then started and waited for)
# against the yardstick starting the same handler on the same file, side by
# side in one hyperfine run, with 300 and with 3000 desktop entries. Prints
# the medians, their ratios, and the choice alone in microseconds.
# Usage: bench/handler/run.sh [BUILD_DIR]   (default: build; RUNS=n, default 100)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-$here/../../build}")
bench="$build/bench/handler_bench"
# The benchmark programs are off by default: turned on in the tree given,
# and this one built (again, if its sources changed).
cmake -S "$here/../.." -B "$build" -DSTART_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target handler_bench >/dev/null
for tool in hyperfine update-desktop-database cc; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
runs=${RUNS:-100}

work=$(mktemp -d "${TMPDIR:-/tmp}/handler-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/config" "$work/docs"
cc -O2 -o "$work/bin/stub" "$here/stub.c"
cc -O2 -o "$work/bin/yardstick" "$here/../launch/yardstick.c"

# As bench/open: entries that compete for the document's type and others,
# each with a type of its own, their mimeinfo.cache, and the user's choice
# of stub.desktop in mimeapps.list.
types=(text/plain text/html image/png application/pdf text/x-csrc video/mp4 audio/mpeg)
for entries in 300 3000; do
  apps="$work/data$entries/applications"
  mkdir -p "$apps"
  for i in $(seq 1 "$entries"); do
    printf '[Desktop Entry]\nType=Application\nName=Bench %d\nExec=/usr/bin/false %%F\nMimeType=%s;application/x-bench-%d;\nIcon=bench\nCategories=Utility;\n' \
      "$i" "${types[$((i % ${#types[@]}))]}" "$i" > "$apps/bench-$i.desktop"
  done
  printf '[Desktop Entry]\nType=Application\nName=Stub\nExec=%s %%f\nMimeType=text/plain;\n' \
    "$work/bin/stub" > "$apps/stub.desktop"
  update-desktop-database "$apps"
done
printf '[Default Applications]\ntext/plain=stub.desktop\n' > "$work/config/mimeapps.list"
echo "some words" > "$work/docs/notes.txt"
doc=$work/docs/notes.txt

export XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/config XDG_DATA_DIRS=/usr/share
unset XDG_CURRENT_DESKTOP VORNDEBUG

# Before timing: each command reaches the handler.
for data in "$work/data300" "$work/data3000"; do
  rm -f "$work/mark"
  STUB_MARK=$work/mark "$bench" "$data" text/plain "$doc"
  [ -e "$work/mark" ] || { echo "run.sh: handler_bench never reached the handler" >&2; exit 1; }
done

hyperfine -N --warmup 10 --runs "$runs" --style none --export-csv "$work/times.csv" \
  -n yardstick "$work/bin/yardstick $work/bin/stub $doc" \
  -n choice-300 "$bench $work/data300 text/plain $doc" \
  -n choice-3000 "$bench $work/data3000 text/plain $doc" >/dev/null

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, 'NR > 1 { median[$1] = $4 * 1000 }
  END {
    printf "%-14s %10s\n", "", "median ms"
    printf "%-14s %10.3f\n", "yardstick", median["yardstick"]
    printf "%-14s %10.3f   %.3f of the yardstick\n", "choice, 300", median["choice-300"],
           median["choice-300"] / median["yardstick"]
    printf "%-14s %10.3f   %.3f of the yardstick, %.3f of 300 entries (budget 1.10)\n", "choice, 3000",
           median["choice-3000"], median["choice-3000"] / median["yardstick"],
           median["choice-3000"] / median["choice-300"]
  }' "$work/times.csv"
for entries in 300 3000; do
  printf 'the choice alone, %4d entries: %s us\n' "$entries" \
    "$("$bench" --time 2000 "$work/data$entries" text/plain "$doc")"
done
