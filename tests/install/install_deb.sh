#!/usr/bin/env bash
# Builds the .deb with CPack, installs it with apt as a machine's administrator does, checks what
# it lays out under /opt/lintor and links into the system's folders, starts the installed lintor
# through the `lintor` command until it has opened its log, and removes the package again.
# Needs root; exits 77 (skipped) otherwise, or when a lintor package is installed already.
#
#   install_deb.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
if dpkg-query -W -f='${Status}' lintor 2>/dev/null | grep -q 'install ok installed'; then
    echo "skipped: a lintor package is installed on this machine already; it is left alone"
    exit 77
fi

work=$(mktemp -d /tmp/lintor-deb.XXXXXX)
installed=
remove_package() {
    stop_started
    if [ -n "$installed" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q lintor >"$work/purge.log" 2>&1 ||
            { echo "apt-get purge lintor failed:" >&2; cat "$work/purge.log" >&2; }
    fi
    rm -rf "$work"
}
trap remove_package EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(tail -n 30 "$work/cpack.log")"
deb=$(find "$work/package" -maxdepth 1 -name 'lintor_*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb: $(tail -n 30 "$work/cpack.log")"

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    fail "apt-get install: $(tail -n 30 "$work/apt.log")"

prefix=/opt/lintor
for program in lintor carrow pagrin pdfhost lintor-session; do
    [ -x "$prefix/$program" ] || fail "$prefix/$program is not installed"
done
expect_mode 600 "$prefix/Lintor.ini"
grep -qx "AcrobatExe=$prefix/pdfhost" "$prefix/Lintor.ini.sample" || fail "the sample does not name $prefix/pdfhost"
[ "$(readlink -f /usr/bin/lintor)" = "$prefix/lintor-session" ] || fail "/usr/bin/lintor does not start the launcher"
expect_line /usr/share/applications/lintor.desktop "Exec=$prefix/lintor-session"
expect_line /usr/lib/systemd/user/lintor.service "ExecStart=$prefix/lintor-session"
expect_line /usr/lib/systemd/user/lintor-station.service "ExecStart=$prefix/lintor-session --service"
expect_line /usr/lib/systemd/system/lintor-station.service "ExecStart=$prefix/lintor-session --service"
getent passwd lintor >/dev/null || fail "the print station's account lintor was not made"

expect_help "$prefix/lintor"

# An upgrade (here the same package again) keeps the settings.
printf '; kept\r\n' >>"$prefix/Lintor.ini"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --no-install-recommends "$deb" >"$work/apt2.log" 2>&1 ||
    fail "apt-get install --reinstall: $(tail -n 30 "$work/apt2.log")"
grep -q '^; kept' "$prefix/Lintor.ini" || fail "reinstalling the package replaced Lintor.ini"
expect_mode 600 "$prefix/Lintor.ini"

# The command users start, on a root folder of the test's own (the installed folder stays clean).
export LINTOR_REGISTRY="$work/registry.reg"
session_command=/usr/bin/lintor
run_session "$prefix" "$work/root" env LINTOR_ROOT="$work/root"
[ "$(readlink "$work/root/carrow")" = "$prefix/carrow" ] || fail "the root folder's carrow is not the installed one"
grep -qF "\"$prefix/pdfhost\"" "$LINTOR_REGISTRY" || fail "the registry file does not name the installed PDF host: $(cat "$LINTOR_REGISTRY" 2>&1)"
echo "installed package ran lintor on $work/root"

installed=
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q lintor >"$work/purge.log" 2>&1 || fail "apt-get purge: $(cat "$work/purge.log")"
for path in "$prefix" /usr/bin/lintor /usr/share/applications/lintor.desktop /usr/lib/systemd/user/lintor.service \
    /usr/lib/systemd/user/lintor-station.service /usr/lib/systemd/system/lintor-station.service /var/lib/lintor; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after the package was purged"
done
echo "package removed without a trace"
