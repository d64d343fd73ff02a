#!/usr/bin/env bash
# cmake --install gives a working start wherever the tree lands: installed
# with another prefix, and installed with DESTDIR and then moved, the
# installed start runs a program and opens a document, needs libc alone,
# and the shells find its completions in the tree.
# Usage: install_test.sh CMAKE_COMMAND BUILD_DIR INSTALL_PREFIX PROBE_BINARY plain|sanitized
# (a sanitized build loads the sanitizers' run-time libraries as well).
source "$(dirname "$0")/lib.sh"
cmake=$1 build=$2 prefix=$3 probe=$4 build_kind=$5
here=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$cmake" --install "$build" --prefix "$tmp/other" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install --prefix"; finish; }
DESTDIR=$tmp/root "$cmake" --install "$build" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install with DESTDIR"; finish; }
mv "$tmp/root$prefix" "$tmp/moved"

# What the installed tree holds.
check_tree()
{
    local root=$1
    [[ -x $root/bin/start ]] || fail "$root: no bin/start"
    compgen -G "$root/share/man/man1/start.1*" >/dev/null || fail "$root: no manual page"
    [[ -f $root/share/bash-completion/completions/start ]] || fail "$root: no bash completion"
    # bash-completion loads it on demand from where it was put.
    local helpers=/usr/share/bash-completion/bash_completion
    if [[ -f $helpers ]]; then
        local completion
        completion=$(env -i XDG_DATA_DIRS="$root/share" PATH=/usr/bin:/bin bash --norc --noprofile -c \
            'source "$1"; __load_completion start; complete -p start' _ "$helpers" 2>&1) || true
        expect_eq "$root: completion that bash-completion loads" "complete -F _start start" "$completion"
    fi
    [[ -f $root/share/zsh/vendor-completions/_start ]] || fail "$root: no zsh completion"
    if command -v zsh >/dev/null; then
        expect_eq "$root: zsh completes start /ma" "/machine /max" "$(env -i PATH=/usr/bin:/bin \
            HOME="$tmp" zsh -f "$here/complete.zsh" 'start /ma' "$root/share/zsh/vendor-completions" |
            paste -sd ' ')"
    fi
    # fish looks in every data directory, and completes an existing command.
    [[ -f $root/share/fish/vendor_completions.d/start.fish ]] || fail "$root: no fish completion"
    if command -v fish >/dev/null; then
        expect_eq "$root: fish completes start /ma" "/machine /max" "$(env -i \
            PATH="$root/bin:/usr/bin:/bin" HOME="$tmp" XDG_DATA_DIRS="$root/share" \
            fish -c 'complete -C "start /ma"' | cut -f1 | sort | paste -sd ' ')"
    fi
    [[ -f $root/share/doc/start/copyright ]] || fail "$root: no copyright file"
    # start alone: no library of its own anywhere in the tree.
    expect_eq "$root: shared libraries installed" "" "$(find "$root" -name '*.so*' | paste -sd ' ')"
    [[ $build_kind == sanitized ]] || expect_libc_only "$root/bin/start" "$root/bin/start"
    # Nothing may point back into the build tree: a copy that does would
    # work here and break on any other machine.
    local stripped=$tmp/stripped
    objcopy --strip-debug "$root/bin/start" "$stripped"
    grep -qF "$build" "$stripped" && fail "$root/bin/start names the build tree $build"
    return 0
}

for root in "$tmp/other" "$tmp/moved"; do
    check_tree "$root"
    check_program "$root/bin/start" "$probe" "$tmp"
    check_document "$root/bin/start" "$probe" "$tmp"
done
finish
