# bash completion for korvane-convert

_korvane_convert() {
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    case $prev in
        -d|--output-dir)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --like)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@([xX][aA])' -- "$cur"))
            return
            ;;
        -j|--jobs)
            COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 4)")" -- "$cur"))
            return
            ;;
        -h|--help|-V|--version)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-d --output-dir -r --recursive -j --jobs -f --force
            -n --dry-run -q --quiet --clamp --keep-partial --info --json
            -e --encode --best --like
            -V --version -h --help' -- "$cur"))
        return
    fi

    # Operands: XA and WAV files (inputs and outputs, either way) and
    # folders to descend into.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur")
               $(compgen -f -X '!*.@([xX][aA]|[wW][aA][vV])' -- "$cur"))
}
complete -F _korvane_convert korvane-convert
