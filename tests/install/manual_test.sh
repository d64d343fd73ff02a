#!/usr/bin/env bash
# The manual page formats without a warning, and documents every option that
# the usage text of the built start lists.
# Usage: manual_test.sh SOURCE_DIR START_BINARY
source "$(dirname "$0")/lib.sh"
page=$1/man/start.1
start=$2
export MANWIDTH=80 LC_ALL=C.UTF-8
command -v man >/dev/null || skip "man is not installed (package man-db)"

warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
expect_eq "warnings of man --warnings" "" "$warnings"

rendered=$(man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES COPYRIGHT; do
    grep -qx "$section" <<<"$rendered" || fail "no section $section"
done

# The licence that LICENSE holds.
license=$(head -n1 "$1/LICENSE")
grep -qF "$license" <<<"$rendered" || fail "the page does not name the licence [$license]"

# The options column of the usage text: "/d directory   Start ..." gives /d;
# and the two GNU options, which the usage text does not show.
usage=$(env -i "${sanitizer_env[@]}" LANG=C PATH=/usr/bin:/bin "$start" '/?' || true)
options=$(grep -oE '^("title"|/[^ ]+)' <<<"$usage" || true)
[[ -n $options ]] || fail "no options in the usage text of $start: [$usage]"
for option in $options --help --version; do
    # An option is documented where it is the tag of a paragraph.
    grep -qE "^ {7}${option//\?/\\?}( |$)" <<<"$rendered" || fail "option $option is not documented"
done
finish
