#!/usr/bin/env bash
# The print station's units as systemd reads them: both are Type=notify with a watchdog and no
# restart after a configuration error, both pass `systemd-analyze verify`, and the system unit's
# sandbox rates 2.5 or lower ("OK") in `systemd-analyze security`, offline, with the sandbox's
# promises checked line by line. A unit with a directive taken out must rate worse: the rating is
# the sandbox's, not a constant.
#
#   station_sandbox.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze not installed: the units are not checked"
    exit 77
fi
work=$(mktemp -d /tmp/lintor-sandbox.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The units as installed, their programs a stand-in launcher (verify wants it executable).
programs="$work/lib/lintor"
mkdir -p "$programs" "$work/units" "$work/user" "$work/verify"
printf '#!/bin/sh\n' >"$programs/lintor-session"
chmod 755 "$programs/lintor-session"
sed "s|@LINTOR_PROGRAMS@|$programs|" "$source_dir/packaging/lintor-station.service.in" \
    >"$work/units/lintor-station.service"
sed "s|@LINTOR_PROGRAMS@|$programs|" "$source_dir/packaging/lintor-station-user.service.in" \
    >"$work/user/lintor-station.service"
system="$work/units/lintor-station.service"
user="$work/user/lintor-station.service"
# Verified with an account that exists here in place of the one the package makes.
sed 's/^User=lintor$/User=root/; s/^Group=lintor$/Group=root/' "$system" >"$work/verify/lintor-station.service"

for unit in "$system" "$user"; do
    for line in Type=notify NotifyAccess=main WatchdogSec=120s RestartPreventExitStatus=2 \
        Restart=on-failure NoNewPrivileges=yes UMask=0077; do
        expect_line "$unit" "$line"
    done
done
# What the system unit promises: writes only in its root folder, reaches CUPS's socket and the
# network, nothing of the rest.
for line in ProtectSystem=strict ProtectHome=yes PrivateTmp=yes PrivateDevices=yes \
    ReadWritePaths=/var/lib/lintor StateDirectory=lintor CapabilityBoundingSet= \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK" SystemCallFilter=@system-service \
    SystemCallArchitectures=native MemoryDenyWriteExecute=yes ProtectProc=invisible ProcSubset=pid; do
    expect_line "$system" "$line"
done
! grep -q '^IPAddressDeny=' "$system" || fail "the system unit denies IP addresses: the TE is remote"
! grep -q '^InaccessiblePaths=.*/run/cups' "$system" || fail "CUPS's socket is out of reach"

export MANPATH="$source_dir/packaging/man:"
systemd-analyze verify --man=no "$work/verify/lintor-station.service" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify $system: $(cat "$work/verify.log")"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no "$user" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze --user verify $user: $(cat "$work/verify.log")"

# rating UNIT: the overall exposure level's number.
rating() {
    systemd-analyze security --offline=yes "$1" 2>"$work/security.err" |
        sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p'
}
level=$(rating "$system")
[ -n "$level" ] || fail "systemd-analyze security gave no rating: $(cat "$work/security.err")"
echo "lintor-station.service: exposure $level"
awk -v l="$level" 'BEGIN { exit !(l <= 2.5) }' || fail "the system unit's exposure is $level, above 2.5"
# Its own threshold says the same (exit status 1 above it).
systemd-analyze security --offline=yes --threshold=25 "$system" >/dev/null 2>&1 ||
    fail "systemd-analyze security --threshold=25 refuses the system unit"

# Without its file system sandbox the same unit rates worse.
mkdir -p "$work/weaker"
grep -v -e '^ProtectSystem=' -e '^ProtectHome=' -e '^PrivateUsers=' -e '^CapabilityBoundingSet=' \
    "$system" >"$work/weaker/lintor-station.service"
weaker=$(rating "$work/weaker/lintor-station.service")
awk -v a="$weaker" -v b="$level" 'BEGIN { exit !(a > b) }' ||
    fail "a unit without ProtectSystem, ProtectHome, PrivateUsers and CapabilityBoundingSet rates $weaker, not worse than $level"
echo "the station's units are verified; the system unit rates $level (without its file system sandbox $weaker)"
