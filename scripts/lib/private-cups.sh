# shellcheck shell=bash
# A private CUPS server with a recording printer, for the test services and the demo (sourced).
#
# Everything lives under one folder: configuration, spool, logs, state. The server listens only
# on a unix socket there, so it neither needs nor disturbs the system's cupsd, and its queues are
# invisible to the user's own programs. The recording printer (tests/tools/recording_printer)
# listens on a free loopback port and saves every job it receives as a file.
#
#   private_cups_start DIR PRINTER_PROGRAM [SPOOL]
#       starts the printer (jobs saved in SPOOL, default DIR/printer-spool) and the server;
#       exports CUPS_SERVER and sets private_cups_pid, private_cups_printer_pid,
#       private_cups_port and private_cups_spool
#   private_cups_add_queue NAME [DESCRIPTION]
#       a raw queue, enabled and accepting, that prints to the recording printer
#   private_cups_remove_queue NAME
#   private_cups_stop
#       ends the server and the printer (SIGTERM, then SIGKILL after 5 s)
#
# Failures are reported on standard error with the prefix $private_cups_tag and the last lines
# of the server's error log; the functions then return 1.

private_cups_tag=${private_cups_tag:-private-cups}

private_cups_fail() {
    echo "$private_cups_tag: $*" >&2
    if [ -n "${private_cups_dir:-}" ] && [ -f "$private_cups_dir/log/error_log" ]; then
        echo "$private_cups_tag: last lines of the server's error log:" >&2
        tail -n 20 "$private_cups_dir/log/error_log" >&2 || true
    fi
    return 1
}

private_cups_start() {
    local d=$1 printer_bin=$2 spool=${3:-$1/printer-spool} i user group
    private_cups_dir=$d

    command -v cupsd >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
    command -v cupsd >/dev/null 2>&1 || { private_cups_fail "cupsd not installed (scripts/install-deps)"; return 1; }
    command -v lpadmin >/dev/null 2>&1 || { private_cups_fail "lpadmin not installed"; return 1; }
    [ -x "$printer_bin" ] || { private_cups_fail "no recording printer at '$printer_bin'"; return 1; }

    mkdir -p "$d/etc/ppd" "$d/spool/tmp" "$d/log" "$d/run" "$d/cache" "$spool"
    # Filters and backends run as the unprivileged user when the server runs as root; they
    # must be able to pass through to the spool.
    chmod go+x "$d" "$(dirname "$d")"

    if [ "$(id -u)" -eq 0 ]; then
        user="lp"
        group="lp"
    else
        user=$(id -un)
        group=$(id -gn)
    fi

    cat >"$d/etc/cups-files.conf" <<CONF
ServerRoot $d/etc
RequestRoot $d/spool
TempDir $d/spool/tmp
StateDir $d/run
CacheDir $d/cache
ErrorLog $d/log/error_log
AccessLog $d/log/access_log
PageLog $d/log/page_log
User $user
Group $group
SystemGroup $(id -gn)
LogFileGroup $(id -gn)
FileDevice No
Sandboxing Relaxed
CONF
    # Finished jobs are remembered, as CUPS does by default: lintor follows each job to its end.
    # LINTOR_CUPS_MAX_JOBS keeps only that many jobs (a test of a print system that forgets).
    cat >"$d/etc/cupsd.conf" <<CONF
LogLevel info
Listen $d/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
DefaultShared No
WebInterface No
MaxJobs ${LINTOR_CUPS_MAX_JOBS:-0}
PreserveJobHistory Yes
PreserveJobFiles No
JobRetryLimit 0
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
    : >"$d/etc/printers.conf"
    : >"$d/etc/classes.conf"

    # The recording printer first: the queues' device URIs need its port.
    rm -f "$d/printer.port"
    "$printer_bin" --spool "$spool" --port-file "$d/printer.port" >"$d/log/printer.log" 2>&1 &
    private_cups_printer_pid=$!
    private_cups_spool=$spool
    for i in $(seq 1 100); do
        [ -s "$d/printer.port" ] && break
        kill -0 "$private_cups_printer_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$d/printer.port" ] ||
        { private_cups_fail "the recording printer did not start ($(cat "$d/log/printer.log"))"; return 1; }
    private_cups_port=$(cat "$d/printer.port")

    cupsd -f -c "$d/etc/cupsd.conf" -s "$d/etc/cups-files.conf" >"$d/log/cupsd.out" 2>&1 &
    private_cups_pid=$!
    export CUPS_SERVER="$d/cups.sock"
    for i in $(seq 1 200); do
        if LC_ALL=C lpstat -r 2>/dev/null | grep -q 'is running'; then
            break
        fi
        kill -0 "$private_cups_pid" 2>/dev/null || break
        sleep 0.05
    done
    LC_ALL=C lpstat -r 2>/dev/null | grep -q 'is running' ||
        { private_cups_fail "cupsd did not answer on $CUPS_SERVER ($(cat "$d/log/cupsd.out"))"; return 1; }
}

private_cups_add_queue() {
    local name=$1 description=${2:-$1}
    lpadmin -p "$name" -E -v "socket://127.0.0.1:$private_cups_port" -D "$description" \
        >>"$private_cups_dir/log/lpadmin.out" 2>&1 ||
        { private_cups_fail "lpadmin -p $name: $(cat "$private_cups_dir/log/lpadmin.out")"; return 1; }
}

private_cups_remove_queue() {
    lpadmin -x "$1" >>"$private_cups_dir/log/lpadmin.out" 2>&1 ||
        { private_cups_fail "lpadmin -x $1: $(cat "$private_cups_dir/log/lpadmin.out")"; return 1; }
}

private_cups_stop() {
    local pid
    for pid in ${private_cups_pid:-} ${private_cups_printer_pid:-}; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 1 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    private_cups_pid=
    private_cups_printer_pid=
}
