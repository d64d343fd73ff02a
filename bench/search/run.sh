#!/usr/bin/env bash
# Times start's program search against the shell's "command -v" on the same
# PATH: 10, 100 and 1000 directories of 500 files each, for a name found in
# none of them and for one found in the last. Prints the medians, the ratio
# of the two, and how each grows with the number of directories.
# Usage: bench/search/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
bench="$build/bench/search_bench"
hyperfine=$(command -v hyperfine)
[ -x "$bench" ] || { echo "build $bench first (ninja -C $build search_bench)" >&2; exit 1; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/search-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
runs=${RUNS:-40}

# 1000 directories of 500 ordinary files; the name to find ("found_N") lies
# in the last directory of the PATH of N directories. The PATH entries are
# relative to the tree (the current directory of every run): 1000 absolute
# ones would not fit the 8189 characters a search list may hold.
python3 - "$tree" <<'EOF'
import os, sys
tree = sys.argv[1]
for d in range(1000):
    path = os.path.join(tree, "d%03d" % d)
    os.mkdir(path)
    for f in range(500):
        open(os.path.join(path, "tool%03d_%03d" % (f, d)), "w").close()
for n in (10, 100, 1000):
    name = os.path.join(tree, "d%03d" % (n - 1), "found_%d" % n)
    open(name, "w").close()
    os.chmod(name, 0o755)
EOF

results="$tree/results"
mkdir "$results"
for n in 10 100 1000; do
  path=$(seq -f "d%03g" 0 $((n - 1)) | paste -sd:)
  found="$tree/d$(printf %03d $((n - 1)))/found_$n"
  # cwd is the tree itself: the current directory holds no candidate.
  (cd "$tree" && env PATH="$path" "$hyperfine" -N --warmup 3 --runs "$runs" --style none \
      --export-json "$results/$n.json" \
      -n "start-none"  "$bench no_such_program -" \
      -n "shell-none"  "/bin/sh -c '! command -v no_such_program'" \
      -n "start-last"  "$bench found_$n $found" \
      -n "shell-last"  "/bin/sh -c 'command -v found_$n'" >/dev/null)
done

python3 - "$results" <<'EOF'
import json, os, sys
res = {}
for n in (10, 100, 1000):
    for r in json.load(open(os.path.join(sys.argv[1], "%d.json" % n)))["results"]:
        res[(n, r["command"])] = r["median"] * 1000
print("%-6s %-5s %12s %12s %8s" % ("dirs", "case", "start ms", "command -v", "ratio"))
for n in (10, 100, 1000):
    for case in ("none", "last"):
        s, c = res[(n, "start-" + case)], res[(n, "shell-" + case)]
        print("%-6d %-5s %12.3f %12.3f %8.2f" % (n, case, s, c, s / c))
print("\ngrowth of the median (cost above the 10-directory run, per extra directory):")
for case in ("none", "last"):
    for who in ("start", "shell"):
        base = res[(10, who + "-" + case)]
        per = [(res[(n, who + "-" + case)] - base) / (n - 10) * 1000 for n in (100, 1000)]
        print("  %-5s %-5s  10->100: %7.2f us/dir   10->1000: %7.2f us/dir" % (who, case, per[0], per[1]))
EOF
