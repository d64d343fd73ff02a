# fish completion for start, as the bash one completes: its options (matched
# ignoring case, as start matches them), their values, then the program or
# document and, once that is given, the completion of the program's own
# arguments. The words are read as start gets them, quotes removed.

# The names of $argv[1] (files, or directories only) that complete
# $argv[2]: those that fish offers for a command it has no completion for.
function __start_files
    set -l names (complete -C"__start_no_such_command $argv[2]")
    if test $argv[1] = directories
        string match -r -- '.*/$' $names
    else
        printf '%s\n' $names
    end
end

# The words of $argv[2..] that begin with $argv[1], ignoring case.
function __start_matching
    set -l prefix '^'(string escape --style=regex -- (string lower -- $argv[1]))
    for word in $argv[2..-1]
        string match -rq -- $prefix (string lower -- $word); and printf '%s\n' $word
    end
end

# Desktop entry ids, the names /ProgIDOpen takes beside MIME types.
function __start_desktop_ids
    set -l home $XDG_DATA_HOME
    test -n "$home"; or set home ~/.local/share
    set -l dirs $home /usr/local/share /usr/share
    test -n "$XDG_DATA_DIRS"; and set dirs $home (string split : -- $XDG_DATA_DIRS)
    for entry in $dirs/applications/*.desktop
        __start_matching $argv[1] (path basename -- $entry)
    end
end

function __start_complete
    set -l options /d /b /i /min /max /low /normal /high /realtime /abovenormal \
        /belownormal /node /affinity /machine /wait /w /unix /exec /ProgIDOpen '/?'
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l cursor (math (count $words) + 1)

    # Reads the words before the cursor as start does: `program` is the index
    # of the program's word (the first that is neither an option, an
    # option's value nor the title; 0 while the cursor is still among the
    # options), `want` the kind of value that the cursor stands on, if any.
    set -l i 2
    set -l program 0
    set -l want
    set -l title
    while test $i -lt $cursor
        switch (string lower -- $words[$i])
            # An empty word is what the shell leaves of "": a title too.
            case '' '"*'
                if set -q title[1]
                    set program $i
                    break
                end
                set title 1
            case /d
                set i (math $i + 1)
                test $i -eq $cursor; and set want directory
            case /node /affinity
                set i (math $i + 1)
                test $i -eq $cursor; and set want number
            case /machine
                set i (math $i + 1)
                test $i -eq $cursor; and set want machine
            case /unix /exec
                set program (math $i + 1)
                break
            case /progidopen
                test (math $i + 1) -eq $cursor; and set want progid
                test (math $i + 2) -eq $cursor; and set want document
                set program (math $i + 2)
                break
            case '/*'
            case '*'
                set program $i
                break
        end
        set i (math $i + 1)
    end

    switch "$want"
        case directory
            __start_files directories $cur
            return
        case number
            return
        case machine
            __start_matching $cur x86 amd64 arm arm64
            return
        case progid
            __start_desktop_ids $cur
            return
        case document
            __start_files files $cur
            return
    end

    if test $program -eq 0; and string match -q -- '/*' $cur
        __start_matching $cur $options
        # Every word that begins with /d names a directory, in the same word.
        if string match -qi -- '/d?*' $cur
            set -l option (string sub -l 2 -- $cur)
            for dir in (__start_files directories (string sub -s 3 -- $cur))
                printf '%s%s\n' $option $dir
            end
        end
    else if test $program -eq 0 -o $program -eq $cursor
        # What start itself looks for: a command along PATH, or a file.
        string match -q -- '*/*' $cur; or complete -C "$cur"
        __start_files files $cur
    else
        # The program's own arguments: its own completion.
        __fish_complete_subcommand --commandline $words[$program..-1] $cur
    end
end

complete -c start -f -a '(__start_complete)'
