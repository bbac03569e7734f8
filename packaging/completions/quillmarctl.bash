# bash completion for quillmarctl

# The ports listed now, without probing: the first column of the table, pins unmarked.
_quillmarctl_ports()
{
    quillmarctl list --no-probe 2>/dev/null |
        awk 'NR > 1 && $1 ~ /^\*?[0-9]+$/ { sub(/^\*/, "", $1); print $1 }'
}

_quillmarctl()
{
    local cur prev command i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}

    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --sort | --search | --source | --timeout | --status | --pid) ((i++)) ;;
            -*) ;;
            *)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done

    case $prev in
        --sort)
            COMPREPLY=($(compgen -W "port name status uptime" -- "$cur"))
            return
            ;;
        --source)
            COMPREPLY=($(compgen -W "native tools" -- "$cur"))
            return
            ;;
        --status)
            COMPREPLY=($(compgen -W "1xx 2xx 3xx 4xx 5xx 200 204" -- "$cur"))
            return
            ;;
        --search | --timeout | --pid) return ;;
    esac

    local options
    case $command in
        "")
            COMPREPLY=($(compgen -W "list watch stop open copy wait who help --help --version" \
                -- "$cur"))
            return
            ;;
        list) options="--json --all --no-probe --sort --search --source --help" ;;
        watch) options="--json --no-probe --sort --search --source --help" ;;
        stop) options="--pid --with-launcher --dry-run --json --source --help" ;;
        open | copy) options="--source --help" ;;
        wait) options="--timeout --status --quiet --help" ;;
        who) options="--json --help" ;;
        help)
            COMPREPLY=($(compgen -W "list watch stop open copy wait who" -- "$cur"))
            return
            ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == stop || $command == open || $command == copy ||
        $command == wait || $command == who ]]; then
        COMPREPLY=($(compgen -W "$(_quillmarctl_ports)" -- "$cur"))
    fi
}

complete -F _quillmarctl quillmarctl
