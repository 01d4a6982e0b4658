# shellcheck shell=bash
# What the installation tests share (sourced): failing with a message, file checks, and starting
# an installed lintor through its launcher until it has opened its log, then ending it.

started_pid=

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

expect_mode() {
    local mode
    mode=$(stat -c %a "$2") || fail "$2 is missing"
    [ "$mode" = "$1" ] || fail "$2 has mode $mode, not $1"
}

expect_line() {
    grep -qxF "$2" "$1" || fail "$1 has no line '$2'"
}

stop_started() {
    if [ -n "$started_pid" ] && kill -0 "$started_pid" 2>/dev/null; then
        kill -KILL "$started_pid" 2>/dev/null || true
        wait "$started_pid" 2>/dev/null || true
    fi
    started_pid=
}

# run_session PREFIX ROOT COMMAND...: starts PREFIX/lintor-session (or $session_command) behind
# COMMAND (a wrapper such as env or setpriv) without a display, waits until its log file in ROOT has the header, ends it
# with SIGTERM and checks a clean end: exit 0, "*** EXIT" logged, the temp folder empty.
run_session() {
    local prefix=$1 root=$2 log status=0 i
    shift 2
    QT_QPA_PLATFORM=offscreen "$@" "${session_command:-$prefix/lintor-session}" >"$work/session.out" 2>&1 &
    started_pid=$!
    log=
    for i in $(seq 1 600); do
        log=$(find "$root/logs" -maxdepth 1 -name 'LINTR-*.log' 2>/dev/null | head -n 1 || true)
        if [ -n "$log" ] && grep -q "Acrobat reader path is $prefix/pdfhost" "$log"; then
            break
        fi
        kill -0 "$started_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$log" ] && grep -q "Acrobat reader path is" "$log" ||
        fail "lintor did not start on $root: $(cat "$work/session.out")"
    sleep 1
    kill -TERM "$started_pid"
    for i in $(seq 1 300); do
        kill -0 "$started_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$started_pid" 2>/dev/null && fail "lintor did not end within 30 s of SIGTERM"
    wait "$started_pid" || status=$?
    started_pid=
    [ "$status" -eq 0 ] || fail "lintor ended with $status: $(cat "$work/session.out")"
    grep -q ' - \*\*\* EXIT' "$log" || fail "no *** EXIT in $log"
    [ -d "$root/temp" ] && [ -z "$(ls -A "$root/temp")" ] || fail "the temp folder is missing or not empty"
}

# expect_help PROGRAM: --help answers without a display, exit 0 and a usage text.
expect_help() {
    local out status=0
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$1" --help 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "$1 --help ended with $status: $out"
    grep -q '^Usage: lintor' <<<"$out" || fail "$1 --help shows no usage: $out"
}
