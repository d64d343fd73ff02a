# Helpers shared by the install, manual, completion and package tests.
# Each test is a bash script that CTest runs; it fails by exiting non-zero
# with a message on stderr, and skips with exit code 77.

set -euo pipefail

failures=0

# The sanitizers' settings of the test run, passed on to every start it runs.
sanitizer_env=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [[ -n ${!name-} ]] && sanitizer_env+=("$name=${!name}")
done

fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

skip()
{
    echo "SKIPPED: $*"
    exit 77
}

# Ends the test with the verdict of every check made.
finish()
{
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

expect_eq()  # what expected actual
{
    local got=$3
    ((${#got} <= 400)) || got="${got:0:400}..."
    [[ $2 == "$3" ]] || fail "$1: expected [$2], got [$got]"
}

# The programs and shared libraries that a build made in tree $1, relative to
# it, sorted, on one line: CMake's own trials (CMakeFiles/) and CPack's
# staged copies left out.
built_programs()
{
    (cd "$1" && find . \( -name CMakeFiles -o -name _CPack_Packages \) -prune -o \
        -type f -perm -u+x -print) | sed 's:^\./::' | sort | paste -sd ' '
}

# start needs libc alone: the libraries that the loader maps for the program
# $2 are libc and the loader itself, nothing else (no GLib, no GIO).
expect_libc_only()  # what program
{
    local libraries
    libraries=$(ldd "$2" | awk '$1 !~ /^linux-vdso/ { print $1 }' | sed 's:.*/::' | sort | paste -sd ' ')
    expect_eq "$1: libraries loaded" "ld-linux-x86-64.so.2 libc.so.6" "$libraries"
}

# A private freedesktop setup in directory $1: a desktop entry whose Exec is
# the program $2, the default for text/plain. Prints the environment (one
# NAME=value a line) under which start sees only this setup and the system's
# MIME database, and can reach no desktop session.
make_association_fixture()
{
    local dir=$1 handler=$2
    mkdir -p "$dir/data/applications" "$dir/config"
    cat >"$dir/data/applications/probe-viewer.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Probe viewer
Exec=$handler %f
MimeType=text/plain;
ENTRY
    printf '[Default Applications]\ntext/plain=probe-viewer.desktop\n' >"$dir/config/mimeapps.list"
    printf '%s\n' "XDG_DATA_HOME=$dir/data" "XDG_CONFIG_HOME=$dir/config" \
        "XDG_CONFIG_DIRS=$dir/config" "XDG_DATA_DIRS=/usr/share" \
        "DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/no-bus" "HOME=$dir" \
        "PATH=/usr/bin:/bin" "LANG=C.UTF-8"
}

# Runs a command with nothing of the caller's environment but the entries of
# the file $1 (and the sanitizers' settings).
run_isolated()
{
    local env_file=$1
    shift
    local -a entries
    mapfile -t entries <"$env_file"
    env -i "${sanitizer_env[@]}" "${entries[@]}" "$@"
}

# The value of probe report line "$2" (such as "argv 1" or "cwd") in file $1,
# with the probe's \xNN escapes left as they are.
report_value()
{
    local line
    line=$(grep -m1 "^$2 " "$1" 2>/dev/null) || return 0
    printf '%s' "${line#"$2 "}"
}

# start /wait on a program: its arguments and its exit code come through.
# Usage: check_program START PROBE SCRATCH_DIR
check_program()
{
    local start=$1 probe=$2 work=$3/work report=$3/report
    rm -rf "$work" "$report"
    mkdir -p "$work"
    cp "$probe" "$work/prog"
    local status=0
    (cd "$work" && env -i "${sanitizer_env[@]}" PATH=/usr/bin:/bin LANG=C.UTF-8 PROBE_REPORT="$report" PROBE_EXIT=5 \
        "$start" /wait ./prog one "two words") || status=$?
    expect_eq "$start: exit code of /wait ./prog" 5 "$status"
    expect_eq "$start: argv 1 of prog" one "$(report_value "$report" "argv 1")"
    expect_eq "$start: argv 2 of prog" "two words" "$(report_value "$report" "argv 2")"
}

# start /wait on a document: the associated program gets its path, and start
# ends with that program's code; nothing but trace lines reaches stderr.
# Usage: check_document START PROBE SCRATCH_DIR
check_document()
{
    local start=$1 probe=$2 tmp=$3
    local work=$tmp/work report=$tmp/report env_file=$tmp/env
    rm -rf "$work" "$report" "$tmp/fixture"
    mkdir -p "$work"
    printf 'plain words\n' >"$work/notes.txt"
    make_association_fixture "$tmp/fixture" "$probe" >"$env_file"
    printf '%s\n' "PROBE_REPORT=$report" PROBE_EXIT=7 >>"$env_file"
    local status=0
    (cd "$work" && run_isolated "$env_file" "$start" /wait notes.txt 2>"$tmp/stderr") || status=$?
    expect_eq "$start: exit code of /wait notes.txt" 7 "$status"
    expect_eq "$start: file given to the handler" "$work/notes.txt" "$(report_value "$report" "argv 1")"
    expect_eq "$start: stderr of the open" "" "$(cat "$tmp/stderr")"
}
