#!/usr/bin/env bash
# Keeps the manual pages in step with the programs: for each program, the long options its --help
# names (its usage lines and the lines that start with an option) are exactly those of its
# manual page's SYNOPSIS and OPTIONS, and every environment variable --help names is in the
# page's ENVIRONMENT. Each page also renders without a groff warning. A doctored page (an option
# dropped, one invented) must be caught.
#
#   man_pages.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

work=$(mktemp -d /tmp/lintor-man.XXXXXX)
trap 'rm -rf "$work"' EXIT

# help_options: the long options of a --help text (standard input): those of its usage lines
# (from "Usage:" to the first empty line) and of the lines that start with an option.
help_options() {
    awk '/^Usage:/ { usage = 1 } usage && /^$/ { usage = 0 } usage || /^[ \t]*--[a-z]/' |
        grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
}

# help_environment: the variables of a --help text's "Environment:" block (standard input): the
# names before the description column, separated by commas.
help_environment() {
    awk '/^Environment:/ { env = 1; next } env && /^$/ { env = 0 }
        env && /^  [^ ]/ { sub(/^  /, ""); sub(/  .*/, ""); print }' |
        tr ',' '\n' | tr -d ' ' | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | sort -u
}

# render PAGE: the page as plain text, unhyphenated, one paragraph a line.
render() {
    LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou -rHY=0 -rLL=1000n "$1" 2>/dev/null
}

# page_options PAGE: the long options in the page's SYNOPSIS and OPTIONS sections.
page_options() {
    render "$1" | awk '/^[A-Z]/ { keep = ($0 == "SYNOPSIS" || $0 == "OPTIONS") } keep' |
        grep -oE -- '--[a-z][a-z0-9-]*' | sort -u || true
}

# differences HELP_TEXT_FILE PAGE: one line for each way the page and --help disagree.
differences() {
    local help=$1 page=$2 name
    comm -23 <(help_options <"$help") <(page_options "$page") | sed 's/.*/--help names &; the page does not/'
    comm -13 <(help_options <"$help") <(page_options "$page") | sed 's/.*/the page names &; --help does not/'
    for name in $(help_environment <"$help"); do
        render "$page" | awk '/^[A-Z]/ { keep = ($0 == "ENVIRONMENT") } keep' | grep -qw -- "$name" ||
            echo "--help names the variable $name; the page's ENVIRONMENT does not"
    done
}

for program in lintor carrow pagrin pdfhost te-sim; do
    page="$build/packaging/man/$program.1"
    [ -f "$page" ] || fail "no manual page $page"
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$build/bin/$program" --help >"$work/$program.help" 2>&1 ||
        fail "$program --help: $(cat "$work/$program.help")"
    [ -n "$(help_options <"$work/$program.help")" ] || fail "no option found in $program --help"
    problems=$(differences "$work/$program.help" "$page")
    [ -z "$problems" ] || fail "$program's manual page and --help differ:"$'\n'"$problems"
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
done
help_environment <"$work/lintor.help" | grep -qx https_proxy || fail "no variable found in lintor --help"

# The comparison itself: a page without --status, and one with an option --help lacks.
sed '/^\.B \\-\\-status$/,/^\.TP$/d; s/^\.B lintor \\-\\-status$/.B lintor/' "$build/packaging/man/lintor.1" >"$work/dropped.1"
differences "$work/lintor.help" "$work/dropped.1" | grep -qF -- "--help names --status; the page does not" ||
    fail "a page without --status was not caught"
sed 's/^\.SH OPTIONS$/.SH OPTIONS\n.TP\n.B \\-\\-verbose\nTalks more./' "$build/packaging/man/lintor.1" >"$work/invented.1"
differences "$work/lintor.help" "$work/invented.1" | grep -qF -- "the page names --verbose; --help does not" ||
    fail "a page with an option --help lacks was not caught"
echo "manual pages in step with --help: lintor carrow pagrin pdfhost te-sim"
