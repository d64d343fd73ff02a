#!/usr/bin/env zsh
# Prints, one a line, the candidates that an interactive zsh offers when Tab
# is pressed at the end of a command line: a zsh on a pseudo-terminal, with
# compinit and the completion of directory COMPLETION_DIR, is typed the line
# and a Tab, and every word that its completion functions add and that
# matches what was typed is written down.
# With no COMPLETION_DIR, zsh's own $fpath alone; SETUP is run in the shell
# after compinit.
# Usage: zsh -f complete.zsh LINE [COMPLETION_DIR [SETUP]]
emulate -L zsh
zmodload zsh/zpty || exit 2

local line=$1 completion_dir=$2 setup=$3
local found=$(mktemp) ready=$(mktemp)
trap 'rm -f $found $ready; zpty -d typing 2>/dev/null' EXIT

# The shell under test. compadd is wrapped: a call that asks only which
# words match (-O, -A, -D) is passed through; any other adds words, and
# those that match are written down before they are added. The Tab key
# runs the usual completion, then marks the end.
zpty typing zsh -f -i
zpty -w typing "PS1=''; PROMPT_EOL_MARK=''; unsetopt beep"
[[ -n $completion_dir ]] && zpty -w typing "fpath=(${(q)completion_dir} \$fpath)"
zpty -w typing "autoload -Uz compinit && compinit -u -D"
[[ -n $setup ]] && zpty -w typing "$setup"
zpty -w typing "compadd() {
    local arg
    for arg; do
        [[ \$arg == -- ]] && break
        [[ \$arg == -[OAD]* ]] && { builtin compadd \"\$@\"; return }
    done
    local -a matched; builtin compadd -O matched \"\$@\"
    (( \$#matched )) && print -rl -- \"\${(@)matched}\" >>${(q)found}
    builtin compadd \"\$@\"
}"
zpty -w typing "_test_complete() { _main_complete; print done >${(q)ready} }"
zpty -w typing "zle -C test-complete complete-word _test_complete; bindkey '^I' test-complete"
zpty -w -n typing "$line"$'\t'

# Waits for the mark (at most ten seconds), reading what the shell writes
# to its terminal so that it never blocks on a full one.
local chunk
local -i tries
for (( tries = 0; tries < 1000; tries++ )); do
    [[ -s $ready ]] && break
    zpty -r -t typing chunk 2>/dev/null
    sleep 0.01
done
[[ -s $ready ]] || { print -u2 "zsh did not complete [$line]"; exit 1 }
[[ -s $found ]] && sort -u $found
exit 0
