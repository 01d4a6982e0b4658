#!/usr/bin/env bash
# Installs the package that package_build.sh made with apt, as a machine's administrator does:
# checks what it lays out under /usr and /var/lib/lintor (and no te-sim), starts the installed
# lintor through the `lintor` command until it has opened its log, adds the simulator's package
# lintor-te-sim (te-sim on the PATH, it starts and serves), and purges both without a trace.
# Upgrading from the lintor package that held te-sim itself gives the file to lintor-te-sim.
# Then upgrades from
# the package that installed into /opt/lintor (rebuilt here from that package's maintainer
# scripts and sample settings, tests/install/opt-package): the office's Lintor.ini is kept, as
# the machine's settings or beside the print station's own; an untouched sample copy is not;
# a lintor running on /opt/lintor holds the upgrade off; a station enabled then stays enabled;
# a user's root folder made then works.
# Needs root; exits 77 (skipped) otherwise, or when a lintor package is installed already.
#
#   install_deb.sh TREE
set -euo pipefail
tree=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
for package in lintor lintor-te-sim; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "skipped: a $package package is installed on this machine already; it is left alone"
        exit 77
    fi
done
deb=$(find "$tree/package-out" -maxdepth 1 -name 'lintor_*.deb' 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package in $tree/package-out (package_build makes it)"
tesim_deb=$(find "$tree/package-out" -maxdepth 1 -name 'lintor-te-sim_*.deb' 2>/dev/null | head -n 1)
[ -n "$tesim_deb" ] || fail "no lintor-te-sim package in $tree/package-out (package_build makes it)"

work=$(mktemp -d /tmp/lintor-deb.XXXXXX)
chmod 755 "$work"
installed=
lock_pid=
made_links=
apt_quiet() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"
}
# The packages of ours that are installed now.
ours_installed() {
    local package
    for package in lintor lintor-te-sim; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && echo "$package"
    done
    return 0
}
purge_package() {
    # shellcheck disable=SC2046
    apt_quiet purge $(ours_installed) >"$work/purge.log" 2>&1 || fail "apt-get purge: $(cat "$work/purge.log")"
    installed=
}
cleanup() {
    stop_started
    if [ -n "$lock_pid" ]; then
        kill "$lock_pid" 2>/dev/null || true
    fi
    if [ -n "$installed" ] && [ -n "$(ours_installed)" ]; then
        # shellcheck disable=SC2046
        apt_quiet purge $(ours_installed) >"$work/purge.log" 2>&1 ||
            { echo "apt-get purge failed:" >&2; cat "$work/purge.log" >&2; }
    fi
    if [ -n "$made_links" ]; then
        rm -f "$wants" /etc/systemd/system/lintor-station.service
    fi
    rm -rf "$work"
}
trap cleanup EXIT

programs=/usr/lib/lintor
root=/var/lib/lintor
old=/opt/lintor
wants=/etc/systemd/system/multi-user.target.wants/lintor-station.service
# Everything the package and its scripts make; none of it may outlive a purge.
made=("$wants" "$programs" /usr/bin/lintor /usr/bin/te-sim /usr/share/lintor /usr/share/applications/lintor.desktop
    /usr/lib/systemd/user/lintor.service /usr/lib/systemd/user/lintor-station.service
    /usr/lib/systemd/system/lintor-station.service /etc/systemd/system/lintor-station.service
    /usr/share/man/man1/lintor.1.gz /usr/share/man/man1/te-sim.1.gz /usr/share/doc/lintor
    /usr/share/doc/lintor-te-sim "$root" "$old")
expect_gone() {
    local path
    for path in "${made[@]}"; do
        [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after the package was purged"
    done
}
# expect_owned MODE FILE: FILE belongs to the station's account with MODE.
expect_owned() {
    expect_mode "$1" "$2"
    [ "$(stat -c %U:%G "$2")" = lintor:lintor ] || fail "$2 belongs to $(stat -c %U:%G "$2"), not lintor"
}

installed=1
apt_quiet install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    fail "apt-get install: $(tail -n 30 "$work/apt.log")"

for program in lintor carrow pagrin pdfhost lintor-session; do
    [ -f "$programs/$program" ] && [ -x "$programs/$program" ] || fail "$programs/$program is not installed"
done
[ ! -e /usr/bin/te-sim ] && [ ! -e /usr/share/man/man1/te-sim.1.gz ] || fail "the lintor package installed te-sim"
[ "$(readlink -f /usr/bin/lintor)" = "$programs/lintor-session" ] || fail "/usr/bin/lintor does not start the launcher"
grep -qx "AcrobatExe=$programs/pdfhost" /usr/share/lintor/Lintor.ini.sample || fail "the sample does not name $programs/pdfhost"
for file in /usr/share/applications/lintor.desktop /usr/lib/systemd/user/lintor.service \
    /usr/lib/systemd/user/lintor-station.service /usr/lib/systemd/system/lintor-station.service; do
    [ -f "$file" ] && [ ! -L "$file" ] || fail "$file is not a file of the package"
done
expect_line /usr/share/applications/lintor.desktop "Exec=/usr/bin/lintor"
expect_line /usr/lib/systemd/user/lintor.service "ExecStart=$programs/lintor-session"
expect_line /usr/lib/systemd/user/lintor-station.service "ExecStart=$programs/lintor-session --service"
expect_line /usr/lib/systemd/system/lintor-station.service "ExecStart=$programs/lintor-session --service"
[ "$(dpkg-query -S /usr/share/man/man1/lintor.1.gz)" = "lintor: /usr/share/man/man1/lintor.1.gz" ] ||
    fail "the manual page is not the package's"
getent passwd lintor >/dev/null || fail "the print station's account lintor was not made"
# The machine's root folder, for the print station: its settings made from the sample.
expect_owned 700 "$root"
expect_owned 600 "$root/Lintor.ini"
cmp -s "$root/Lintor.ini" /usr/share/lintor/Lintor.ini.sample || fail "$root/Lintor.ini is not the sample"

# `lintor --help` answers and makes nothing, wherever it is typed.
mkdir "$work/cwd"
(cd "$work/cwd" && expect_help /usr/bin/lintor)
[ -z "$(ls -A "$work/cwd")" ] || fail "lintor --help made files: $(ls -A "$work/cwd")"

# A reinstallation keeps the station's settings.
printf '; kept\r\n' >>"$root/Lintor.ini"
apt_quiet install --reinstall --no-install-recommends "$deb" >"$work/apt2.log" 2>&1 ||
    fail "apt-get install --reinstall: $(tail -n 30 "$work/apt2.log")"
grep -q '^; kept' "$root/Lintor.ini" || fail "reinstalling the package replaced $root/Lintor.ini"
expect_owned 600 "$root/Lintor.ini"

# The command users start, on a root folder of the test's own.
export LINTOR_REGISTRY="$work/registry.reg"
session_command=/usr/bin/lintor
run_session "$programs" "$work/root" env LINTOR_ROOT="$work/root"
[ "$(readlink "$work/root/carrow")" = "$programs/carrow" ] || fail "the root folder's carrow is not the installed one"
grep -qF "\"$programs/pdfhost\"" "$LINTOR_REGISTRY" || fail "the registry file does not name the installed PDF host: $(cat "$LINTOR_REGISTRY" 2>&1)"
echo "installed package ran lintor on $work/root"

# The simulator's package beside it: te-sim on the PATH, its manual page the package's, and it
# serves.
apt_quiet install --no-install-recommends "$tesim_deb" >"$work/apt-tesim.log" 2>&1 ||
    fail "apt-get install lintor-te-sim: $(tail -n 30 "$work/apt-tesim.log")"
[ "$(command -v te-sim)" = /usr/bin/te-sim ] || fail "te-sim is not on the PATH"
[ "$(dpkg-query -S /usr/share/man/man1/te-sim.1.gz)" = "lintor-te-sim: /usr/share/man/man1/te-sim.1.gz" ] ||
    fail "te-sim's manual page is not lintor-te-sim's"
te-sim --version | grep -q '^te-sim ' || fail "te-sim --version: $(te-sim --version 2>&1)"
te-sim --url-file "$work/te.url" >/dev/null 2>"$work/te-sim.err" &
started_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/te.url" ] && break
    sleep 0.1
done
grep -q '^http://127\.0\.0\.1:[0-9]*/te/servlet/VNServlet$' "$work/te.url" ||
    fail "the installed te-sim serves nothing: $(cat "$work/te-sim.err")"
# SIGTERM: it removes its sample documents as it stops.
kill -TERM "$started_pid"
wait "$started_pid" || fail "te-sim ended with $? on SIGTERM: $(cat "$work/te-sim.err")"
started_pid=
echo "lintor-te-sim installed: te-sim served $(cat "$work/te.url")"

purge_package
expect_gone
echo "packages removed without a trace"

# The lintor package that held te-sim itself (1.0.0-1; its other files do not matter here):
# upgrading it with both packages gives te-sim to lintor-te-sim.
held_deb="$work/lintor_1.0.0-1_held.deb"
stage="$work/held-package"
mkdir -p "$stage/DEBIAN" "$stage/usr/bin"
printf '#!/bin/sh\necho old te-sim\n' >"$stage/usr/bin/te-sim"
chmod 755 "$stage/usr/bin/te-sim"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: lintor
Version: 1.0.0-1
Architecture: $(dpkg --print-architecture)
Maintainer: Lintor maintainers <lintor@localhost>
Description: Print client for documents queued by the Transaction Engine
CONTROL
dpkg-deb --root-owner-group -b "$stage" "$held_deb" >/dev/null
installed=1
apt_quiet install --no-install-recommends "$held_deb" >"$work/held-old.log" 2>&1 ||
    fail "installing the lintor 1.0.0-1 that held te-sim: $(tail -n 30 "$work/held-old.log")"
apt_quiet install --no-install-recommends "$tesim_deb" "$deb" >"$work/held-upgrade.log" 2>&1 ||
    fail "upgrading the lintor that held te-sim: $(tail -n 30 "$work/held-upgrade.log")"
[ "$(dpkg-query -S /usr/bin/te-sim)" = "lintor-te-sim: /usr/bin/te-sim" ] ||
    fail "/usr/bin/te-sim is $(dpkg-query -S /usr/bin/te-sim 2>&1) after the upgrade"
te-sim --version | grep -q '^te-sim ' || fail "te-sim after the upgrade: $(te-sim --version 2>&1)"
purge_package
expect_gone
echo "the lintor package that held te-sim upgraded: te-sim is lintor-te-sim's"

# The package that installed into /opt/lintor, made again from its maintainer scripts.
opt_deb="$work/lintor_1.0.0_opt.deb"
make_opt_package() {
    local stage="$work/opt-package" file
    mkdir -p "$stage/DEBIAN" "$stage$old/share/applications" "$stage$old/lib/systemd/user" \
        "$stage$old/lib/systemd/system"
    cp "$here/opt-package/postinst" "$here/opt-package/prerm" "$here/opt-package/postrm" "$stage/DEBIAN/"
    cat >"$stage/DEBIAN/control" <<CONTROL
Package: lintor
Version: 1.0.0
Architecture: $(dpkg --print-architecture)
Maintainer: Lintor maintainers <lintor@localhost>
Depends: adduser
Description: Print client for documents queued by the Transaction Engine
CONTROL
    for file in lintor carrow pagrin pdfhost lintor-session; do
        printf '#!/bin/sh\nexit 0\n' >"$stage$old/$file"
        chmod 755 "$stage$old/$file"
    done
    cp "$here/opt-package/Lintor.ini.sample" "$stage$old/"
    printf '[Desktop Entry]\nType=Application\nName=Lintor\nExec=%s/lintor-session\n' "$old" \
        >"$stage$old/share/applications/lintor.desktop"
    for file in lib/systemd/user/lintor.service lib/systemd/user/lintor-station.service \
        lib/systemd/system/lintor-station.service; do
        printf '[Service]\nExecStart=%s/lintor-session\n' "$old" >"$stage$old/$file"
    done
    dpkg-deb --root-owner-group -b "$stage" "$opt_deb" >/dev/null
}
make_opt_package

# Each case: its name, what /opt/lintor/Lintor.ini holds (the untouched sample or the office's
# settings), whether the station has settings of its own, and where the office's settings must
# be afterwards (nowhere: none were kept).
cases=(
    "office settings, no station|office|no|$root/Lintor.ini"
    "office settings, a station of its own|office|yes|$root/Lintor.ini.from-opt"
    "the untouched sample|sample|no|nowhere"
)
first=1
for entry in "${cases[@]}"; do
    IFS='|' read -r name settings station kept <<<"$entry"
    installed=1
    apt_quiet install --no-install-recommends "$opt_deb" >"$work/old.log" 2>&1 ||
        fail "$name: installing the /opt package: $(tail -n 30 "$work/old.log")"
    [ "$(readlink /usr/bin/lintor)" = "$old/lintor-session" ] || fail "$name: the /opt package did not link its command"
    if [ "$settings" = office ]; then
        printf 'LoginId=OFFICE-7\r\n' >>"$old/Lintor.ini"
        sed -i 's/^AcrobatExe=.*/&\r/' "$old/Lintor.ini"
    fi
    if [ "$station" = yes ]; then
        install -d -m 700 -o lintor -g lintor "$root"
        printf '[Settings]\nLoginId=STATION-1\n' >"$work/station.ini"
        install -m 600 -o lintor -g lintor "$work/station.ini" "$root/Lintor.ini"
    fi
    # What a run on /opt/lintor leaves: its log, temp folder and lock.
    mkdir -p "$old/logs" "$old/temp"
    echo "run" >"$old/logs/LINTR-20261212.log"
    : >"$old/lintor.lock"

    if [ -n "$first" ]; then
        # A lintor running on /opt/lintor holds the upgrade off; the old package stays whole.
        (
            exec 9>>"$old/lintor.lock"
            flock 9
            exec sleep 600
        ) &
        lock_pid=$!
        for _ in $(seq 1 50); do
            flock -n -s "$old/lintor.lock" true || break
            sleep 0.1
        done
        if apt_quiet install --no-install-recommends "$deb" >"$work/held.log" 2>&1; then
            fail "the upgrade went on while a lintor ran on $old"
        fi
        grep -q "a lintor runs on $old" "$work/held.log" || fail "the refused upgrade does not say why: $(tail -n 20 "$work/held.log")"
        [ "$(dpkg-query -W -f='${Version} ${Status}' lintor)" = "1.0.0 install ok installed" ] ||
            fail "the refused upgrade left the old package $(dpkg-query -W -f='${Version} ${Status}' lintor)"
        [ -x "$old/lintor-session" ] && grep -q '^LoginId=OFFICE-7' "$old/Lintor.ini" ||
            fail "the refused upgrade changed $old"
        kill "$lock_pid"
        wait "$lock_pid" 2>/dev/null || true
        lock_pid=
        # A user's root folder that the /opt package's launcher made.
        home="$work/home"
        user_root="$home/.local/share/lintor"
        mkdir -p "$user_root"
        sed 's/$/\r/' "$here/opt-package/Lintor.ini.sample" >"$user_root/Lintor.ini"
        chmod 600 "$user_root/Lintor.ini"
        for program in carrow pagrin pdfhost; do
            ln -s "$old/$program" "$user_root/$program"
        done
        # The station enabled while its unit was a link into /opt/lintor.
        made_links=1
        mkdir -p "$(dirname "$wants")"
        ln -s "$old/lib/systemd/system/lintor-station.service" "$wants"
        ln -s "$old/lib/systemd/system/lintor-station.service" /etc/systemd/system/lintor-station.service
    fi

    apt_quiet install --no-install-recommends "$deb" >"$work/upgrade.log" 2>&1 ||
        fail "$name: upgrading: $(tail -n 30 "$work/upgrade.log")"
    [ "$(dpkg-query -W -f='${Version}' lintor)" = "$(dpkg-deb -f "$deb" Version)" ] || fail "$name: not upgraded"
    [ "$(readlink -f /usr/bin/lintor)" = "$programs/lintor-session" ] || fail "$name: /usr/bin/lintor is $(readlink /usr/bin/lintor)"
    for file in /usr/share/applications/lintor.desktop /usr/lib/systemd/user/lintor.service \
        /usr/lib/systemd/user/lintor-station.service /usr/lib/systemd/system/lintor-station.service; do
        [ -f "$file" ] && [ ! -L "$file" ] || fail "$name: $file is still the /opt package's link"
    done
    [ ! -e "$old/Lintor.ini" ] || fail "$name: $old/Lintor.ini is still there"
    [ ! -e "$old/temp" ] && [ ! -e "$old/lintor.lock" ] || fail "$name: the run-time files under $old stay"
    [ -f "$old/logs/LINTR-20261212.log" ] || fail "$name: the log of a run on $old is gone"
    grep -q "$old still holds" "$work/upgrade.log" || fail "$name: the upgrade does not tell of what $old still holds"
    expect_owned 600 "$root/Lintor.ini"
    case $kept in
    nowhere)
        cmp -s "$root/Lintor.ini" /usr/share/lintor/Lintor.ini.sample || fail "$name: $root/Lintor.ini is not the sample"
        [ ! -e "$root/Lintor.ini.from-opt" ] || fail "$name: an untouched sample was kept"
        ;;
    *)
        expect_owned 600 "$kept"
        grep -q $'^LoginId=OFFICE-7\r$' "$kept" || fail "$name: $kept does not hold the office's settings"
        grep -q $'^AcrobatExe=/usr/lib/lintor/pdfhost\r$' "$kept" || fail "$name: $kept names another PDF host: $(grep AcrobatExe "$kept")"
        grep -q "the settings $old/Lintor.ini are now $kept" "$work/upgrade.log" || fail "$name: the upgrade does not say where the settings went"
        ;;
    esac
    if [ "$station" = yes ]; then
        grep -qx 'LoginId=STATION-1' "$root/Lintor.ini" || fail "$name: the station's own settings were replaced"
    fi

    if [ -n "$first" ]; then
        [ "$(readlink "$wants")" = /usr/lib/systemd/system/lintor-station.service ] ||
            fail "$name: the station's link $wants leads to $(readlink "$wants")"
        [ ! -L /etc/systemd/system/lintor-station.service ] || fail "$name: the link into $old in place of the unit stays"
        # The user's root folder from the /opt days starts on the installed programs.
        run_session "$programs" "$user_root" env HOME="$home" XDG_DATA_HOME= LINTOR_ROOT=
        for program in carrow pagrin pdfhost; do
            [ "$(readlink "$user_root/$program")" = "$programs/$program" ] || fail "$user_root/$program still leads to $(readlink "$user_root/$program")"
        done
        expect_mode 600 "$user_root/Lintor.ini"
        first=
    fi
    purge_package
    expect_gone
    echo "upgrade from $old with $name: the office's settings: $kept"
done
