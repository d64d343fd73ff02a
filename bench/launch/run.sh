#!/usr/bin/env bash
# Times `start /wait /b ./prog` against the yardsticks, a minimal launcher
# (posix_spawn and waitpid) in C and the same in C++ linked as start is,
# and against the design's yardstick, the C++ one making start's own system
# calls; the commands themselves with nothing around them. Then counts what
# each does: system calls (strace -f -c) and page faults (perf stat), the
# child's included, and the peak resident size. prog ends with 42: every
# run, timed or not, must end with it.
# Usage: bench/launch/run.sh [BUILD_DIR]   (default: build; ROUNDS=n RUNS=n)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
start="$build/bin/start"
[ -f "$start" ] && [ -x "$start" ] || { echo "build $start first (ninja -C $build start)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is missing" >&2; exit 2; }
# Many short rounds: each command runs five times in turn with the others,
# so that the machine's drift, which moves a round of thirty runs by as
# much as the margin, moves every side of a ratio alike.
rounds=${ROUNDS:-300}
runs=${RUNS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/launch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in yardstick prog check; do
  cc -O2 -o "$work/$tool" "$here/$tool.c"
done
c++ -O2 -static-libstdc++ -static-libgcc -o "$work/yardstick++" "$here/yardstick.cpp"
c++ -O2 -static-libstdc++ -static-libgcc -o "$work/design" "$here/design.cpp"
cd "$work"

# Every side really runs prog and gives back its code, before and after.
sanity() {
  ./check 42 ./yardstick ./prog
  ./check 42 ./yardstick++ ./prog
  ./check 42 ./design prog
  ./check 42 "$start" /wait /b ./prog
}
sanity
status=0
echo "== start /wait /b ./prog against the yardsticks running ./prog"
"$here/../paired.py" --rounds "$rounds" --runs "$runs" --warmup 1 \
  yardstick 42 "./yardstick ./prog" yardstick++ 42 "./yardstick++ ./prog" \
  design 42 "./design prog" start 42 "$start /wait /b ./prog" \
  -- "start/yardstick<=1.05" "start/yardstick++" "start/design" "design/yardstick++" \
     "yardstick++/yardstick" || status=1
sanity

# Peak resident size of each side, with prog (which both wait for); the
# largest of 20 runs. check reads it from wait4.
for _ in $(seq 20); do
  CHECK_RSS=rss.yardstick ./check 42 ./yardstick ./prog
  CHECK_RSS=rss.start ./check 42 "$start" /wait /b ./prog
done
y=$(sort -n rss.yardstick | tail -1)
s=$(sort -n rss.start | tail -1)
verdict=$([ $((s - y)) -le 1024 ] && echo met || echo "NOT met")
echo "peak RSS: yardstick ${y} KiB, start ${s} KiB, difference $((s - y)) KiB (budget 1024: $verdict)"

# What the program path costs beyond the spawn: `start /wait /b true`
# along six directories up to /usr/bin, from a directory of 50 files,
# against the yardstick given /usr/bin/true.
mkdir cwd && (cd cwd && touch $(seq -f "file%02g" 1 50))
six=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
if command -v strace >/dev/null; then
  calls() {
    (cd cwd && PATH=$six strace -f -c -o ../calls "$@" >/dev/null || true)
    awk '$NF == "total" { print $(NF-2) }' calls
  }
  y=$(calls ../yardstick /usr/bin/true)
  s=$(calls "$start" /wait /b true)
  verdict=$([ $((s - y)) -le 50 ] && echo met || echo "NOT met")
  echo "system calls (strace -f -c): yardstick ${y}, start ${s}, $((s - y)) more (budget 50: $verdict)"
  # The design's yardstick is as good as its likeness to start.
  d=$(calls ../design ../prog)
  s=$(calls "$start" /wait /b ../prog)
  echo "system calls for ../prog (strace -f -c): design ${d}, start ${s}"
else
  echo "system calls: strace is missing"
fi
# Page faults: the budget is the C++ yardstick's count plus 6, since the
# C++ run time's own start-up is no cost of start's; the C yardstick's
# count is shown beside it.
if command -v perf >/dev/null && perf stat -e page-faults -x, true 2>/dev/null; then
  faults() {
    for _ in $(seq 21); do
      (cd cwd && { PATH=$six perf stat -e page-faults -x, "$@" 2>&1 >/dev/null || true; } |
        awk -F, '/page-faults/ { print $1 }')
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  }
  for pair in "../prog|$start /wait /b ../prog" "/usr/bin/true|$start /wait /b true"; do
    c=$(faults ../yardstick ${pair%|*})
    y=$(faults ../yardstick++ ${pair%|*})
    s=$(faults ${pair#*|})
    verdict=$([ $((s - y)) -le 6 ] && echo met || echo "NOT met")
    design=""
    [ "${pair%|*}" = ../prog ] && design=" design $(faults ../design ../prog),"
    echo "page faults (perf stat, medians of 21) for ${pair%|*}: yardstick ${c}, yardstick++ ${y},${design}" \
      "start ${s}: $((s - y)) more than yardstick++ (budget 6: $verdict)"
  done
else
  echo "page faults: perf is missing or not allowed here"
fi
exit $status
