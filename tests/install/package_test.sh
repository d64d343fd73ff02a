#!/usr/bin/env bash
# The Debian package: it holds what start installs and runs no maintainer
# script; apt-get installs it with its dependencies; the installed start
# works from /usr/bin, man finds its page, and bash, zsh and fish find its
# completions where each looks for them. It is purged again whatever
# happened, so that no later test runs the installed copy. Needs root and
# apt-get.
# Usage: package_test.sh DEB PROBE_BINARY
source "$(dirname "$0")/lib.sh"
deb=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)

(($(id -u) == 0)) || skip "not root: the package is not installed"
command -v apt-get >/dev/null || skip "apt-get is not available"
if dpkg-query -W -f='${Status}' start 2>/dev/null | grep -q installed || [[ -e /usr/bin/start ]]; then
    skip "a start is installed already; it is left alone"
fi
[[ -f $deb ]] || { fail "no package $deb"; finish; }

tmp=$(mktemp -d)
# Another apt-get or dpkg at work on the machine (an upgrade, another
# developer's) is waited for, not taken for a failure.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
purge()
{
    DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" purge -y start >"$tmp/purge.log" 2>&1 ||
        { cat "$tmp/purge.log" >&2; echo "FAIL: apt-get purge start" >&2; }
    rm -rf "$tmp"
}

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/start ./usr/share/man/man1/start.1.gz \
    ./usr/share/bash-completion/completions/start ./usr/share/zsh/vendor-completions/_start \
    ./usr/share/fish/vendor_completions.d/start.fish \
    ./usr/share/doc/start/copyright ./usr/share/doc/start/changelog.gz; do
    grep -qF " $file" <<<"$contents" || fail "the package holds no $file"
done
# Nothing to run at install or removal: no library of it is on ldconfig's
# path.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst$|rm$' || true)
expect_eq "maintainer scripts" "" "$scripts"
# libc and the MIME database, and nothing else.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort | paste -sd ' ')
expect_eq "the packages Depends names" "libc6 shared-mime-info" "$depends"
expect_eq "shared libraries in the package" "" "$(grep -E '\.so(\.|$)' <<<"$contents" || true)"

trap purge EXIT
DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y --no-install-recommends "$deb" \
    >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "apt-get install $deb"; finish; }

status=0
usage=$(env -i "${sanitizer_env[@]}" LANG=C PATH=/usr/bin:/bin /usr/bin/start '/?') || status=$?
expect_eq "exit code of /usr/bin/start /?" 1 "$status"
[[ $usage == "Start a program, or open a document"* ]] || fail "/usr/bin/start /? wrote [$usage]"
version=$(env -i "${sanitizer_env[@]}" LANG=C PATH=/usr/bin:/bin /usr/bin/start --version) ||
    fail "/usr/bin/start --version failed"
expect_eq "first line of start --version" "start $(dpkg-deb -f "$deb" Version)" "${version%%$'\n'*}"

# A minimal system may keep manual pages out (dpkg path-exclude).
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "note: dpkg excludes /usr/share/man here; man -w is not tried"
elif ! command -v man >/dev/null; then
    echo "note: man is not installed (package man-db); man -w is not tried"
else
    expect_eq "man -w start" /usr/share/man/man1/start.1.gz "$(man -w start 2>&1)"
fi

# Each shell, as a new user's, completes start's options from the installed
# completion alone.
mkdir -p "$tmp/home"
as_user=(env -i PATH=/usr/bin:/bin HOME="$tmp/home" TERM=dumb)
helpers=/usr/share/bash-completion/bash_completion
if [[ -f $helpers ]]; then
    loaded=$("${as_user[@]}" bash --norc --noprofile -c \
        'source "$1"; __load_completion start; complete -p start' _ "$helpers" 2>&1) || true
    expect_eq "the completion that bash-completion loads" "complete -F _start start" "$loaded"
fi
if command -v zsh >/dev/null; then
    expect_eq "zsh: start /ma" "/machine /max" \
        "$("${as_user[@]}" zsh -f "$here/complete.zsh" 'start /ma' | paste -sd ' ')"
fi
if command -v fish >/dev/null; then
    expect_eq "fish: start /ma" "/machine /max" \
        "$("${as_user[@]}" fish -c 'complete -C "start /ma"' | cut -f1 | sort | paste -sd ' ')"
fi

expect_libc_only /usr/bin/start /usr/bin/start
check_document /usr/bin/start "$probe" "$tmp"
finish
