#!/usr/bin/env bash
# Installs the build into a fresh prefix with `cmake --install` and checks the layout the package
# has under /usr: the programs in lib/lintor, the `lintor` command and te-sim in bin, the sample
# settings, desktop entry (desktop-file-validate), icon, AppStream file, manual pages and units
# under share and lib/systemd naming the installed folders, nothing writable in the prefix, the
# PDF host in the registry file. Then the installed `lintor` starts on a root folder of the
# user's own, made with owner-only settings from the sample, and ends on SIGTERM: for root and
# for an ordinary user. A root folder whose Lintor.ini is a dangling link gets no file made
# through that link.
#
#   install_layout.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

work=$(mktemp -d /tmp/lintor-install.XXXXXX)
trap 'stop_started; rm -rf "$work"' EXIT
prefix="$work/usr"
programs="$prefix/lib/lintor"
export LINTOR_REGISTRY="$work/registry.reg"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(cat "$work/install.log")"

for program in "$programs"/{lintor,carrow,pagrin,pdfhost,lintor-session} "$prefix/bin/te-sim"; do
    [ -f "$program" ] && [ -x "$program" ] || fail "$program is not an installed program"
done
[ "$(readlink "$prefix/bin/lintor")" = ../lib/lintor/lintor-session ] || fail "bin/lintor does not lead to the launcher"
sample="$prefix/share/lintor/Lintor.ini.sample"
grep -q '^;' "$sample" || fail "the sample has no comments"
for key in Host LoginId LoginPwd LoginUserId AutoStart PollPeriod PrinterName PrintCopies; do
    grep -q "^$key=" "$sample" || fail "the sample lacks $key"
done
grep -qx "AcrobatExe=$programs/pdfhost" "$sample" || fail "the sample does not name the installed PDF host"
[ -z "$(find "$prefix" -name Lintor.ini)" ] || fail "the installation holds settings: $(find "$prefix" -name Lintor.ini)"

grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/lintor.svg" || fail "no SVG icon"
desktop="$prefix/share/applications/lintor.desktop"
expect_line "$desktop" "Exec=$prefix/bin/lintor"
expect_line "$desktop" "Icon=lintor"
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
[ -n "$(find "$prefix/share/metainfo" -name '*.metainfo.xml')" ] || fail "no AppStream file"
for page in lintor carrow pagrin pdfhost te-sim; do
    gzip -t "$prefix/share/man/man1/$page.1.gz" 2>/dev/null || fail "no compressed manual page $page.1.gz"
done
[ -f "$prefix/share/doc/lintor/copyright" ] || fail "no copyright file"

unit="$prefix/lib/systemd/user/lintor.service"
expect_line "$unit" "ExecStart=$programs/lintor-session"
expect_line "$unit" "KillSignal=SIGTERM"
expect_line "$unit" "WantedBy=graphical-session.target"
# The print station's units: the user's and the system's, both as systemd reads them.
station_user="$prefix/lib/systemd/user/lintor-station.service"
station_system="$prefix/lib/systemd/system/lintor-station.service"
expect_line "$station_user" "ExecStart=$programs/lintor-session --service"
expect_line "$station_system" "ExecStart=$programs/lintor-session --service"
for line in User=lintor NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
    ReadWritePaths=/var/lib/lintor; do
    expect_line "$station_system" "$line"
done
if command -v systemd-analyze >/dev/null; then
    # Their Documentation= names the installed manual page, found through MANPATH. A user
    # manager's checks need a runtime folder, which a CI job has none of.
    export MANPATH="$prefix/share/man:"
    mkdir -p "$work/runtime"
    chmod 700 "$work/runtime"
    for u in "$unit" "$station_user"; do
        XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "$u" >"$work/verify.log" 2>&1 ||
            fail "systemd-analyze --user verify $u: $(cat "$work/verify.log")"
    done
    # The system unit names an account the package makes: verified with a stand-in of it.
    sed 's/^User=lintor$/User=root/; s/^Group=lintor$/Group=root/' "$station_system" >"$work/lintor-station.service"
    systemd-analyze verify "$work/lintor-station.service" >"$work/verify.log" 2>&1 ||
        fail "systemd-analyze verify $station_system: $(cat "$work/verify.log")"
else
    echo "systemd-analyze not installed: the units are not verified"
fi

grep -qF "\"$programs/pdfhost\"" "$LINTOR_REGISTRY" || fail "the registry file does not name the PDF host: $(cat "$LINTOR_REGISTRY" 2>&1)"

# Installing again over the first installation.
cmake --install "$build" --prefix "$prefix" >"$work/install2.log" 2>&1 || fail "second cmake --install: $(cat "$work/install2.log")"

expect_help "$prefix/bin/lintor"

# root's own root folder, made on first start.
session_command="$prefix/bin/lintor"
root_home="$work/root-home"
root_root="$root_home/.local/share/lintor"
run_session "$programs" "$root_root" env HOME="$root_home" XDG_DATA_HOME= LINTOR_ROOT=
expect_mode 600 "$root_root/Lintor.ini"
# Made from the sample (the window adds its search boxes when it closes).
head -n "$(wc -l <"$sample")" "$root_root/Lintor.ini" | cmp -s - "$sample" || fail "the first Lintor.ini is not the sample"
echo "installed lintor ran on $root_root"

# A Lintor.ini that is a dangling link: nothing is made where it leads (the service then finds
# no settings and ends with status 2).
mkdir -p "$work/hostile"
ln -s "$work/elsewhere" "$work/hostile/Lintor.ini"
status=0
env LINTOR_ROOT="$work/hostile" QT_QPA_PLATFORM=offscreen timeout 60 "$prefix/bin/lintor" --service \
    >"$work/hostile.out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "the service on a dangling Lintor.ini ended with $status: $(cat "$work/hostile.out")"
[ ! -e "$work/elsewhere" ] || fail "the launcher wrote through the dangling link"

# An ordinary user: a root folder of the user's own.
if [ "$(id -u)" -eq 0 ] && [ -n "${LINTOR_TEST_USER:-}" ]; then
    chmod 755 "$work"
    home="$work/home"
    mkdir -p "$home"
    chown "$LINTOR_TEST_USER:$LINTOR_TEST_GROUP" "$home"
    user_root="$home/.local/share/lintor"
    run_session "$programs" "$user_root" setpriv --reuid "$LINTOR_TEST_USER" --regid "$LINTOR_TEST_GROUP" \
        --init-groups env HOME="$home" XDG_DATA_HOME= LINTOR_ROOT= LINTOR_REGISTRY="$home/registry.reg"
    expect_mode 600 "$user_root/Lintor.ini"
    [ "$(stat -c %U "$user_root/Lintor.ini")" = "$LINTOR_TEST_USER" ] || fail "the user's Lintor.ini is not the user's"
    for program in carrow pagrin pdfhost; do
        [ "$(readlink "$user_root/$program")" = "$programs/$program" ] || fail "$user_root/$program does not lead to the installed one"
    done
    echo "installed lintor ran for $LINTOR_TEST_USER on $user_root"
else
    echo "not root or no test user: the ordinary user's start is not tried"
fi
