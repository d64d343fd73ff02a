#!/usr/bin/env bash
# Debian's own checker passes the package: no error and no warning, and no
# hardening tag at all (information included) for a program in usr/bin.
# Every tag that lintian gives is shown.
# Usage: lintian_test.sh DEB
source "$(dirname "$0")/lib.sh"
deb=$1
command -v lintian >/dev/null || skip "lintian is not installed (tools/deps installs it)"
[[ -f $deb ]] || { fail "no package $deb"; finish; }

# lintian warns on stderr when run as root; the tags are on stdout.
tags=$(lintian --display-info "$deb" 2>/dev/null) || true
[[ -n $tags ]] && printf 'lintian says:\n%s\n' "$tags"
while read -r line; do
    case $line in
        [EW]:*) fail "$line" ;;
        *hardening-*"[usr/bin/"*) fail "$line" ;;
    esac
done <<<"$tags"
finish
