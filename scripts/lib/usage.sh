# shellcheck shell=bash
# Sourced by the scripts in scripts/: one answer to -h/--help and one to wrong
# usage. Source it before changing folder, so that the script still finds itself.

script_file=$(realpath "$0")
script_name=$(basename "$0")

# The script's help is its leading comment block: every line after the #! line
# up to the first that is not a comment, printed without the comment marks, so
# that it never drifts from the header it is.
print_help() {
    awk 'NR == 1 && /^#!/ { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$script_file" >&2
}

# Says what is wrong with the command line and exits 64, the status of wrong
# usage that korvane-convert answers with too.
usage_error() {
    printf '%s: %s\n' "$script_name" "$*" >&2
    exit 64
}
