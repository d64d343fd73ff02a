#!/usr/bin/env bash
# The zsh or the fish completion of start, in the real shell: it is made to
# complete command lines as a user's Tab would (zsh on a pseudo-terminal,
# fish by its complete -C), and must offer what the bash completion offers.
# Usage: shell_completion_test.sh zsh|fish SOURCE_DIR START_BINARY
source "$(dirname "$0")/lib.sh"
shell=$1 completions=$2/completion start=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v "$shell" >/dev/null || skip "$shell is not installed (tools/deps installs it)"

fixture=$(mktemp -d)
data=$(mktemp -d)
bin=$(mktemp -d)
trap 'rm -rf "$fixture" "$data" "$bin"' EXIT
mkdir -p "$fixture/sub" "$data/applications"
touch "$fixture/file.txt" "$data/applications/probe-viewer.desktop"
# fish completes the arguments of a command only when the command exists.
ln -s "$(realpath "$start")" "$bin/start"

# The shell's command that prints the candidates, one a line, for the line
# given after it (and after that, the completions to use). fakecmd is a
# command whose own completion offers alpha and beta.
case $shell in
    zsh) complete_line=(zsh -f "$here/complete.zsh") setup=("compdef '_values word alpha beta' fakecmd") ;;
    fish) complete_line=(fish --no-config -c 'set fish_complete_path $argv[2]
            function fakecmd; end
            complete -c fakecmd -f -a "alpha beta"
            complete -C $argv[1]') setup=() ;;
    *) echo "no such shell here: $shell" >&2; exit 2 ;;
esac

# What the shell offers for the line, sorted and on one line, without
# descriptions and without the slash that ends a directory.
offered()
{
    (cd "$fixture" && env -i PATH="$bin:/usr/bin:/bin" HOME="$fixture" TERM=dumb \
        XDG_DATA_HOME="$data" XDG_DATA_DIRS=/nonexistent \
        "${complete_line[@]}" "$1" "$completions" "${setup[@]}") |
        cut -f1 | sed 's:/$::' | sort -u | paste -sd ' '
}

# Options match ignoring case, values come from their own lists; a word
# that begins with /d is that directory; the title is a word that begins
# with a double quote once the shell has removed its own quotes, or an
# empty one (what the shell leaves of ""); once the
# program is given, the words are its own. Where the second column is not
# "=", it is what fish offers: fish writes the candidate whole, zsh leaves
# out what was typed before it (the ./ or the /d).
while IFS='|' read -r zsh_expected fish_expected line; do
    expected=$zsh_expected
    [[ $shell == fish && $fish_expected != = ]] && expected=$fish_expected
    expect_eq "$shell: completing [$line]" "$expected" "$(offered "$line")"
done <<'CASES'
/machine /max|=|start /ma
/machine /max|=|start /MA
amd64 arm arm64 x86|=|start /machine 
arm arm64|=|start /Machine AR
sub|=|start /d 
sub|=|start /D s
sub|/dsub|start /dsu
|=|start /node 
|=|start /affinity 
probe-viewer.desktop|=|start /ProgIDOpen pro
file.txt|./file.txt|start /ProgIDOpen probe-viewer.desktop ./f
file.txt|./file.txt|start /wait ./f
file.txt|./file.txt|start '"title"' /unix ./fi
/machine /max|=|start '"title"' /ma
/machine /max|=|start "" /ma
/machine /max|=|start /b "" /wait /ma
|=|start fakecmd /ma
alpha|=|start /wait fakecmd al
CASES

# Quotes that the shell removes make no title: the word is the program, and
# the words after it are its own.
candidates=$(offered 'start "title" /ma')
[[ $candidates != */max* ]] || fail "$shell: start \"title\" /ma offers start's options: [$candidates]"

# The program's word: files and commands.
candidates=" $(offered 'start /b fi') "
[[ $candidates == *" file.txt "* && $candidates == *" find "* ]] ||
    fail "$shell: start /b fi offers [$candidates], not file.txt and find"

# Every option of the usage text is offered.
candidates=" $(offered 'start /') "
usage=$(env -i "${sanitizer_env[@]}" LANG=C PATH=/usr/bin:/bin "$start" '/?' || true)
for option in $(grep -oE '^/[^ ]+' <<<"$usage" || true); do
    [[ ${candidates,,} == *" ${option,,} "* ]] || fail "$shell: option $option is not offered"
done
finish
