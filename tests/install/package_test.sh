#!/usr/bin/env bash
# The Debian package: cpack builds it, apt-get installs it with its
# dependencies, the installed start works from /usr/bin with its manual page
# and its shell module, and it is purged again whatever happened, so that no
# later test runs the installed copy. Needs root and apt-get.
# Usage: package_test.sh CPACK_COMMAND BUILD_DIR PROBE_BINARY
source "$(dirname "$0")/lib.sh"
cpack=$1 build=$2 probe=$3

(($(id -u) == 0)) || skip "not root: the package is not installed"
command -v apt-get >/dev/null || skip "apt-get is not available"
if dpkg-query -W -f='${Status}' start 2>/dev/null | grep -q installed || [[ -e /usr/bin/start ]]; then
    skip "a start is installed already; it is left alone"
fi

tmp=$(mktemp -d)
purge()
{
    DEBIAN_FRONTEND=noninteractive apt-get purge -y start >"$tmp/purge.log" 2>&1 ||
        { cat "$tmp/purge.log" >&2; echo "FAIL: apt-get purge start" >&2; }
    rm -rf "$tmp"
}

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; rm -rf "$tmp"; finish; }
deb=$(compgen -G "$tmp/start_*.deb" | head -n1) || true
[[ -n $deb ]] || { fail "cpack made no start_*.deb"; rm -rf "$tmp"; finish; }

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/start ./usr/share/man/man1/start.1.gz \
    ./usr/share/bash-completion/completions/start libstart-shell.so; do
    grep -qF "$file" <<<"$contents" || fail "the package holds no $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libglib2.0-0 shared-mime-info; do
    [[ $depends == *"$package"* ]] || fail "Depends [$depends] lacks $package"
done

trap purge EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" \
    >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "apt-get install $deb"; finish; }

status=0
usage=$(env -i "${sanitizer_env[@]}" LANG=C PATH=/usr/bin:/bin /usr/bin/start '/?') || status=$?
expect_eq "exit code of /usr/bin/start /?" 1 "$status"
[[ $usage == "Start a program, or open a document"* ]] || fail "/usr/bin/start /? wrote [$usage]"

# A minimal system may keep manual pages out (dpkg path-exclude).
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "note: dpkg excludes /usr/share/man here; man -w is not tried"
elif ! command -v man >/dev/null; then
    echo "note: man is not installed (package man-db); man -w is not tried"
else
    expect_eq "man -w start" /usr/share/man/man1/start.1.gz "$(man -w start 2>&1)"
fi
check_document /usr/bin/start "$probe" "$tmp"
finish
