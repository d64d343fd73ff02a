#!/usr/bin/env bash
# Two builds of the same commit give the same package, byte for byte: the
# package is built again, in a tree of another name, under another umask,
# time zone and locale, and a while later, and compared with the first one.
# Every time in it is SOURCE_DATE_EPOCH's, or the commit's date.
# Usage: reproducible_test.sh FIRST_DEB SOURCE_DIR SCRATCH_DIR
source "$(dirname "$0")/lib.sh"
first=$1 source_dir=$2 scratch=$3
[[ -f $first ]] || { fail "no package $first"; finish; }

rm -rf "$scratch"
mkdir -p "$scratch"
second=$( (umask 0002; TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
    "$source_dir/tools/package" "$scratch/another-build-tree" -DSTART_WERROR=ON) \
    2>"$scratch/package.log") || { cat "$scratch/package.log" >&2; fail "tools/package"; finish; }

if ! cmp -s "$first" "$second"; then
    fail "$second differs from $first"
    # Where: the members of the archive, then the files in them.
    for deb in "$first" "$second"; do
        mkdir -p "$scratch/unpacked/${deb//\//_}"
        (cd "$scratch/unpacked/${deb//\//_}" && ar x "$deb" && ar tv "$deb" &&
            mkdir data control && tar -xf data.tar.* -C data && tar -xf control.tar.* -C control &&
            tar -tvf data.tar.* && find data control -type f -exec sha256sum {} +) \
            >"$scratch/${deb//\//_}.txt" 2>&1
    done
    diff "$scratch/${first//\//_}.txt" "$scratch/${second//\//_}.txt" >&2
fi

# Every file and member carries one time: SOURCE_DATE_EPOCH when it is set,
# else the commit's date.
epoch=${SOURCE_DATE_EPOCH:-}
[[ -z $epoch && -e $source_dir/.git ]] && epoch=$(git -C "$source_dir" log -1 --format=%ct)
if [[ -n $epoch ]]; then
    want=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
    times=$(dpkg-deb --fsys-tarfile "$first" | TZ=UTC tar -tv | awk '{print $4 " " $5}' | sort -u)
    expect_eq "times of the files in $first" "$want" "$times"
fi
finish
