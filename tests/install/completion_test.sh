#!/usr/bin/env bash
# The bash completion of start, sourced into a bash of its own: once alone,
# once after bash-completion's helpers (when they are installed), since it
# must work both ways.
# Usage: completion_test.sh SOURCE_DIR START_BINARY
source "$(dirname "$0")/lib.sh"
script=$1/completion/start
start=$2
helpers=/usr/share/bash-completion/bash_completion

fixture=$(mktemp -d)
data=$(mktemp -d)
trap 'rm -rf "$fixture" "$data"' EXIT
mkdir -p "$fixture/sub" "$data/applications"
touch "$fixture/file.txt" "$data/applications/probe-viewer.desktop"

# What completing the last of the words offers, sorted, on one line.
# $1 is "plain" or "helpers".
completions()
{
    local mode=$1
    shift
    (cd "$fixture" && env -i PATH=/usr/bin:/bin HOME="$fixture" \
        XDG_DATA_HOME="$data" XDG_DATA_DIRS=/nonexistent \
        bash --norc --noprofile -c '
        mode=$1 script=$2 helpers=$3
        shift 3
        [[ $mode == helpers ]] && source "$helpers"
        source "$script"
        complete -W "alpha beta" fakecmd
        completion=$(complete -p start) || exit 2
        function=${completion#*-F }
        function=${function%% *}
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        "$function" start "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort -u | paste -sd " "
    ' _ "$mode" "$script" "$helpers" "$@")
}

modes=(plain)
if [[ -f $helpers ]]; then
    modes+=(helpers)
else
    echo "note: bash-completion is not installed; its helpers are not tried"
fi

for mode in "${modes[@]}"; do
    # Options match ignoring case, values come from their own lists.
    while IFS='|' read -r expected words; do
        read -r -a argv <<<"$words"
        expect_eq "$mode: completing [$words]" "$expected" "$(completions "$mode" "${argv[@]//\'\'/}")"
    done <<'CASES'
/machine /max|start /ma
/machine /max|start /MA
amd64 arm arm64 x86|start /machine ''
arm arm64|start /Machine AR
|start /node ''
|start /affinity ''
sub|start /d ''
sub|start /D s
/dsub|start /dsu
./file.txt|start /wait ./f
./file.txt|start "title" /unix ./fi
/machine /max|start "" /ma
probe-viewer.desktop|start /ProgIDOpen pro
./file.txt|start /ProgIDOpen probe-viewer.desktop ./f
CASES

    # The program's word: files and commands.
    offered=" $(completions "$mode" start /b fi) "
    [[ $offered == *" file.txt "* && $offered == *" find "* ]] ||
        fail "$mode: start /b fi offers [$offered], not file.txt and find"

    # Once the program is given, the words are its own, not start's options.
    offered=$(completions "$mode" start fakecmd /ma)
    [[ $offered != */max* ]] || fail "$mode: start fakecmd /ma offers start's options: [$offered]"

    # Every option of the usage text is offered.
    offered=" $(completions "$mode" start /) "
    usage=$(env -i "${sanitizer_env[@]}" LANG=C PATH=/usr/bin:/bin "$start" '/?' || true)
    for option in $(grep -oE '^/[^ ]+' <<<"$usage" || true); do
        [[ ${offered,,} == *" ${option,,} "* ]] || fail "$mode: option $option is not offered"
    done
done

# With bash-completion, the program's own completion takes over.
if [[ -f $helpers ]]; then
    expect_eq "helpers: start /wait fakecmd al" alpha "$(completions helpers start /wait fakecmd al)"
fi
finish
