#!/usr/bin/env bash
# Opening a document and waiting for its handler: start against gio open,
# xdg-open and mimeopen, on the same file and association, in a fixture of
# a few hundred desktop entries. See README.md.
#
#   bench/open/run.sh [path/to/start] [entries]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
start=${1:-$here/../../build/bin/start}
entries=${2:-300}
runs=${RUNS:-40}
for tool in hyperfine gio xdg-open mimeopen update-desktop-database cc python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (see README.md)" >&2; exit 2; }
done
[ -x "$start" ] || { echo "run.sh: no start at $start (build first)" >&2; exit 2; }

work=$(mktemp -d /tmp/bench-open-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/data/applications" "$work/config" "$work/docs"
cc -O2 -o "$work/bin/stub" "$here/stub.c"
cc -O2 -o "$work/bin/expect" "$here/expect.c"

# Entries that compete for the document's type and for others, as on a
# desktop; the one the user chose is named in mimeapps.list.
types=(text/plain text/html image/png application/pdf text/x-csrc video/mp4 audio/mpeg)
for i in $(seq 1 "$entries"); do
  t1=${types[$((i % ${#types[@]}))]}
  t2=application/x-bench-$i
  printf '[Desktop Entry]\nType=Application\nName=Bench %d\nExec=/usr/bin/false %%F\nMimeType=%s;%s;\nIcon=bench\nCategories=Utility;\n' \
    "$i" "$t1" "$t2" > "$work/data/applications/bench-$i.desktop"
done
printf '[Desktop Entry]\nType=Application\nName=Stub\nExec=%s %%f\nMimeType=text/plain;\n' \
  "$work/bin/stub" > "$work/data/applications/stub.desktop"
printf '[Default Applications]\ntext/plain=stub.desktop\n' > "$work/config/mimeapps.list"
update-desktop-database "$work/data/applications"
echo "some words" > "$work/docs/notes.txt"
doc=$work/docs/notes.txt

# The same environment for every command. xdg-open refuses to work without
# DISPLAY; nothing here connects to it or to a D-Bus session.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=/usr/share
export XDG_CONFIG_DIRS=$work/config DISPLAY=:99 DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
unset XDG_CURRENT_DESKTOP VORNDEBUG
cd "$work/docs"

# What each tool's run ends with when it reached the handler: start and
# mimeopen give the handler's code (42); gio open does not wait and reports
# its own success; xdg-open waits and reports the handler's failure as 4.
x=$work/bin/expect
commands=("42 $start /wait notes.txt" "0 gio open $doc" "4 xdg-open $doc" "42 mimeopen -n $doc")

# Before timing: each tool reaches the handler (gio open may return first).
for c in "${commands[@]}"; do
  rm -f "$work/mark"
  STUB_MARK=$work/mark $x $c >/dev/null
  for _ in $(seq 50); do [ -e "$work/mark" ] && break; sleep 0.02; done
  [ -e "$work/mark" ] || { echo "run.sh: '${c#* }' never reached the handler" >&2; exit 1; }
done
hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/result.json" \
  -n "start /wait" "$x ${commands[0]}" \
  -n "gio open" "$x ${commands[1]}" \
  -n "xdg-open" "$x ${commands[2]}" \
  -n "mimeopen -n" "$x ${commands[3]}"

python3 - "$work/result.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["start /wait"]["median"]
print("\nmedians (ms) and start's time as a share of each:")
for name, r in results.items():
    print(f"  {name:12s} {r['median'] * 1000:8.2f} ms   start/{name}: {base / r['median']:.2f}")
budget = base / results["gio open"]["median"]
print(f"\nbudget: start /wait at most 0.50 of gio open: {budget:.2f} -> {'met' if budget <= 0.5 else 'NOT met'}")
PY
