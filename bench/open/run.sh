#!/usr/bin/env bash
# Opening a document and waiting for its handler: `start /wait notes.txt`
# against the yardstick (posix_spawn and waitpid) starting the same handler
# on the same file, and against gio open (and xdg-open and mimeopen where
# they are installed), each timed as the command itself, in a fixture of
# ENTRIES desktop entries. See README.md.
#
#   bench/open/run.sh [path/to/start] [entries]     (ROUNDS=n RUNS=n)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
start=${1:-$here/../../build/bin/start}
entries=${2:-300}
rounds=${ROUNDS:-20}
runs=${RUNS:-20}
for tool in hyperfine gio update-desktop-database cc python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (see README.md)" >&2; exit 2; }
done
[ -f "$start" ] && [ -x "$start" ] || { echo "run.sh: no start at $start (build first)" >&2; exit 2; }
start=$(cd "$(dirname "$start")" && pwd)/$(basename "$start")

work=$(mktemp -d /tmp/bench-open-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/data/applications" "$work/config" "$work/docs"
cc -O2 -o "$work/bin/stub" "$here/stub.c"
cc -O2 -o "$work/bin/yardstick" "$here/../launch/yardstick.c"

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

# Each command with the code its runs end with when they reached the
# handler: start and mimeopen give the handler's code (42); gio open does
# not wait and reports its own success; xdg-open waits and reports the
# handler's failure as 4.
names=(start yardstick gio)
codes=(42 42 0)
lines=("$start /wait notes.txt" "$work/bin/yardstick $work/bin/stub $doc" "$(command -v gio) open $doc")
if command -v xdg-open >/dev/null; then names+=(xdg-open); codes+=(4); lines+=("$(command -v xdg-open) $doc"); fi
if command -v mimeopen >/dev/null; then names+=(mimeopen); codes+=(42); lines+=("$(command -v mimeopen) -n $doc"); fi

# Before timing and after: each command reaches the handler (gio open may
# return first) and ends with its code.
sanity() {
  for i in "${!names[@]}"; do
    rm -f "$work/mark"
    code=0
    STUB_MARK=$work/mark ${lines[$i]} >/dev/null 2>&1 || code=$?
    [ "$code" = "${codes[$i]}" ] || { echo "run.sh: ${names[$i]} ended with $code, not ${codes[$i]}" >&2; exit 1; }
    for _ in $(seq 50); do [ -e "$work/mark" ] && break; sleep 0.02; done
    [ -e "$work/mark" ] || { echo "run.sh: ${names[$i]} never reached the handler" >&2; exit 1; }
  done
}
sanity
args=()
for i in "${!names[@]}"; do args+=("${names[$i]}" "${codes[$i]}" "${lines[$i]}"); done
echo "== $entries desktop entries"
status=0
"$here/../paired.py" --rounds "$rounds" --runs "$runs" "${args[@]}" \
  -- "start/yardstick<=1.10" "start/gio<=0.30" || status=1
sanity
exit $status
