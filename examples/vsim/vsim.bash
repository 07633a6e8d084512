# bash completion for vsim, the command-line client of the example virtual-SIM service.
# Commands, options and the arguments of each command are read from `vsim --help`, so that the
# completion follows the program it completes.

# The services in the binder directory, as vsim finds it.
_vsim_services() {
    local dir=${VSIM_BINDER_DIR:-}
    if [[ -z $dir ]]; then
        if [[ ${XDG_RUNTIME_DIR:-} == /* ]]; then
            dir=$XDG_RUNTIME_DIR/vsim-binder
        else
            dir=/tmp/vsim-binder-$(id -u)
        fi
    fi
    local f
    for f in "$dir"/*; do
        [[ -S $f ]] && printf '%s\n' "${f##*/}"
    done
}

_vsim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    local help
    help=$("${COMP_WORDS[0]}" --help 2>/dev/null) || return 0

    # Options, and those among them that take a value: "--service NAME", "-o FILE".
    local options valued
    options=$({ echo --help; grep -oE -- '(^|[][ |])--?[a-zA-Z][-a-zA-Z]*' <<<"$help" |
               sed 's/^[][ |]//'; } | sort -u)
    valued=$(grep -oE -- '(^|[][ |])--?[a-zA-Z][-a-zA-Z]* [A-Z][-A-Z_=]*' <<<"$help" |
             sed 's/^[][ |]//; s/ .*//' | sort -u)

    if [[ -n $prev ]] && grep -qxF -- "$prev" <<<"$valued"; then
        case $prev in
            --service) COMPREPLY=($(compgen -W "$(_vsim_services)" -- "$cur")) ;;
            --property) COMPREPLY=($(compgen -W "ro.build.id=" -- "$cur")); compopt -o nospace ;;
            --binder-device) COMPREPLY=($(compgen -f -- "${cur:-/dev/}")); compopt -o filenames ;;
            *)
                # A file where the help names one (FILE, F), else a value to type.
                if grep -qE -- "(^|[][ |])$prev (FILE|F)\\b" <<<"$help"; then
                    COMPREPLY=($(compgen -f -- "$cur"))
                    compopt -o filenames
                fi
                ;;
        esac
        return 0
    fi
    # The command so far, and how many of its arguments are given.
    local i word command= given=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if grep -qxF -- "$word" <<<"$valued"; then
            ((i++))
        elif [[ $word == -* ]]; then
            :
        elif [[ -z $command ]]; then
            command=$word
        else
            ((given++))
        fi
    done

    # The commands are the lines of the "commands:" block: "  NAME ARGS   summary".
    local commands usage=
    commands=$(sed -n '/^commands:/,/^$/s/^  \([a-z][-a-z0-9]*\).*/\1/p' <<<"$help")
    if [[ -n $command ]]; then
        usage=$(sed -n "/^commands:/,/^\$/s/^  $command \\(.*\\)/\\1/p" <<<"$help" | head -n 1)
        usage=$(sed 's/  .*//' <<<"$usage")
    fi

    if [[ $cur == -* ]]; then
        # After a command: the options of the "options:" block, those its usage line names, and
        # the SimInfo fields where it takes a FIELD; before one, every option.
        if [[ -n $command ]] && grep -qxF -- "$command" <<<"$commands"; then
            options=$({
                sed -n '/^options:/,/^$/s/^  \(--*[a-zA-Z][-a-zA-Z]*\).*/\1/p' <<<"$help"
                grep -oE -- '(^|[][ |])--?[a-zA-Z][-a-zA-Z]*' <<<"$usage" | sed 's/^[][ |]//'
                if [[ $usage == *FIELD* ]]; then
                    sed -n '/^SimInfo fields/,/^$/s/^  \(--[a-z][-a-z]*\).*/\1/p' <<<"$help"
                fi
            } | sort -u)
        fi
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return 0
    fi

    # The command's argument at this place, from its help line: a choice such as v1|v2|v3 is
    # offered, FILE (or F) completes files, NAME the services, anything else is typed.
    local line args=()
    line=$(sed 's/\[[^]]*\]//g' <<<"$usage")
    for word in $line; do
        args+=("$word")
    done
    word=${args[given]:-}
    if [[ $word == *\|* && $word != *[A-Z]* ]]; then
        COMPREPLY=($(compgen -W "${word//|/ }" -- "$cur"))
    elif [[ $word == FILE || $word == F ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames
    elif [[ $word == NAME ]]; then
        COMPREPLY=($(compgen -W "$(_vsim_services)" -- "$cur"))
    fi
    return 0
}
complete -F _vsim vsim
