#!/usr/bin/env bash
# The program search as start does it, start itself timed against two
# yardsticks, nothing around any of them: the searching one, which makes
# the same search by stat alone and then spawns and waits, and the bare one
# (posix_spawn and waitpid of /usr/bin/true). `start /wait /b true` with 8
# directories of N files each in PATH before /usr/bin:/bin, for N = 100,
# 1000 and 10000 (how the cost of a miss grows with the size of a
# directory), and a name found nowhere.
# Usage: bench/search/run.sh [BUILD_DIR]   (default: build; ROUNDS=n RUNS=n)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
start="$build/bin/start"
[ -f "$start" ] && [ -x "$start" ] || { echo "build $start first (ninja -C $build start)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is missing" >&2; exit 2; }
rounds=${ROUNDS:-20}
runs=${RUNS:-30}

tree=$(mktemp -d "${TMPDIR:-/tmp}/search-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
cc -O2 -o "$tree/yardstick" "$here/../launch/yardstick.c"
cc -O2 -o "$tree/search_yardstick" "$here/search_yardstick.c"

# 8 directories of N ordinary files, none of them named like "true"; the
# current directory of every run is empty.
paths=()
for n in 100 1000 10000; do
  dirs=()
  for d in $(seq 1 8); do
    dir="$tree/n$n/d$d"
    mkdir -p "$dir"
    (cd "$dir" && seq -f "tool%05g" 1 "$n" | xargs touch)
    dirs+=("$dir")
  done
  paths+=("$(IFS=:; echo "${dirs[*]}"):/usr/bin:/bin")
done
mkdir "$tree/cwd"
cd "$tree/cwd"

# Sanity, before and after: true is found and run, the missing name is not,
# by start and by the searching yardstick.
sanity() {
  for path in "${paths[@]}"; do
    for searcher in "$start /wait /b" "$tree/search_yardstick"; do
      PATH=$path $searcher true || { echo "run.sh: $searcher true failed" >&2; exit 1; }
      if PATH=$path $searcher no_such_tool >/dev/null; then
        echo "run.sh: $searcher found no_such_tool" >&2
        exit 1
      fi
    done
  done
  "$tree/yardstick" /usr/bin/true
}
sanity
status=0
# The budget is against the searching yardstick on the same PATH; against
# the bare one, the search's own cost shows. Crowded directories must not
# cost more: a hit or a miss that the file system answers faster in them
# (as ext4 here answers a miss among 10000 files) is no fault.
"$here/../paired.py" --rounds "$rounds" --runs "$runs" \
  yardstick 0 "$tree/yardstick /usr/bin/true" \
  --env "PATH=${paths[1]}" searching-1000 0 "$tree/search_yardstick true" \
  --env "PATH=${paths[0]}" true-100 0 "$start /wait /b true" \
  --env "PATH=${paths[1]}" true-1000 0 "$start /wait /b true" \
  --env "PATH=${paths[2]}" true-10000 0 "$start /wait /b true" \
  --env "PATH=${paths[0]}" missing-100 1 "$start /wait /b no_such_tool" \
  --env "PATH=${paths[2]}" missing-10000 1 "$start /wait /b no_such_tool" \
  -- "true-1000/searching-1000<=1.05" "searching-1000/yardstick" "true-1000/yardstick" \
     "true-10000/true-100<=1.05" "missing-10000/missing-100<=1.05" "missing-100/yardstick" || status=1
sanity
exit $status
