# shellcheck shell=bash
# The options every benchmark script takes, sourced by them: --quick, --inside (internal:
# already within the test desktop) and --help (the calling script's header comment, from its
# second line to HELP_LAST). Sets quick and inside; the other arguments are left in args.
#
#   bench_options HELP_LAST "$@"; set -- "${args[@]+"${args[@]}"}"
# shellcheck disable=SC2034 # the variables are the caller's
bench_options() {
    local help_last=$1
    shift
    quick=0
    inside=0
    args=()
    local arg
    for arg in "$@"; do
        case $arg in
        --quick) quick=1 ;;
        --inside) inside=1 ;;
        -h | --help)
            sed -n "2,${help_last}p" "${BASH_SOURCE[1]}" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *) args+=("$arg") ;;
        esac
    done
}

# Runs a benchmark's inner part inside the test desktop (the one it is already in, or a
# private one of its own) and exits with its status.
bench_inside() {
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    if [[ -n "${DISPLAY:-}" && -n "${KORVANE_DESKTOP_DIR:-}" ]]; then
        "$@"
    else
        "$root/scripts/with-desktop.sh" "$@"
    fi
    exit $?
}
