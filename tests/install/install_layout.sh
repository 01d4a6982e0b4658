#!/usr/bin/env bash
# Installs the build into a fresh folder with `cmake --install` and checks what an office gets:
# the programs, the settings (owner-only) beside a commented sample, the desktop entry, the user
# unit and the icon naming the installed folder, the PDF host in the registry file, settings kept
# over a second install, and the installed lintor starting on its folder and ending on SIGTERM,
# for root (the folder itself) and for an ordinary user (a root folder of the user's own).
#
#   install_layout.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

work=$(mktemp -d /tmp/lintor-install.XXXXXX)
trap 'stop_started; rm -rf "$work"' EXIT
prefix="$work/opt/lintor"
export LINTOR_REGISTRY="$work/registry.reg"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(cat "$work/install.log")"

for program in lintor carrow pagrin pdfhost lintor-session; do
    [ -f "$prefix/$program" ] && [ -x "$prefix/$program" ] || fail "$program is not an installed program"
done
expect_mode 600 "$prefix/Lintor.ini"
grep -q '^;' "$prefix/Lintor.ini.sample" || fail "the sample has no comments"
for key in Host LoginId LoginPwd LoginUserId AutoStart PollPeriod PrinterName PrintCopies; do
    grep -q "^$key=" "$prefix/Lintor.ini.sample" || fail "the sample lacks $key"
done
grep -qx "AcrobatExe=$prefix/pdfhost" "$prefix/Lintor.ini.sample" || fail "the sample does not name the installed PDF host"
cmp -s "$prefix/Lintor.ini" "$prefix/Lintor.ini.sample" || fail "the first Lintor.ini is not the sample"

icon="$prefix/share/icons/hicolor/scalable/apps/lintor.svg"
grep -q '<svg' "$icon" || fail "no SVG icon at $icon"
desktop="$prefix/share/applications/lintor.desktop"
expect_line "$desktop" "Exec=$prefix/lintor-session"
expect_line "$desktop" "Icon=$icon"
expect_line "$desktop" "Type=Application"
unit="$prefix/lib/systemd/user/lintor.service"
expect_line "$unit" "ExecStart=$prefix/lintor-session"
expect_line "$unit" "KillSignal=SIGTERM"
expect_line "$unit" "WantedBy=graphical-session.target"
# The print station's units: the user's and the system's, both as systemd reads them.
station_user="$prefix/lib/systemd/user/lintor-station.service"
station_system="$prefix/lib/systemd/system/lintor-station.service"
expect_line "$station_user" "ExecStart=$prefix/lintor-session --service"
expect_line "$station_system" "ExecStart=$prefix/lintor-session --service"
for line in User=lintor NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
    ReadWritePaths=/var/lib/lintor; do
    expect_line "$station_system" "$line"
done
if command -v systemd-analyze >/dev/null; then
    # A user manager's checks need a runtime folder, which a CI job has none of.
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

grep -qF "\"$prefix/pdfhost\"" "$LINTOR_REGISTRY" || fail "the registry file does not name the PDF host: $(cat "$LINTOR_REGISTRY" 2>&1)"

# A second install keeps the office's settings and their mode.
printf '; kept\r\n' >>"$prefix/Lintor.ini"
cmake --install "$build" --prefix "$prefix" >"$work/install2.log" 2>&1 || fail "second cmake --install: $(cat "$work/install2.log")"
grep -q '^; kept' "$prefix/Lintor.ini" || fail "a second install replaced Lintor.ini"
expect_mode 600 "$prefix/Lintor.ini"

expect_help "$prefix/lintor"

# The installed folder is a working root folder.
run_session "$prefix" "$prefix" env
echo "installed lintor ran on $prefix"

# An ordinary user cannot write there: the launcher makes a root folder of the user's own.
if [ "$(id -u)" -eq 0 ] && [ -n "${LINTOR_TEST_USER:-}" ]; then
    chmod 755 "$work" "$work/opt"
    home="$work/home"
    mkdir -p "$home"
    chown "$LINTOR_TEST_USER:$LINTOR_TEST_GROUP" "$home"
    user_root="$home/.local/share/lintor"
    run_session "$prefix" "$user_root" setpriv --reuid "$LINTOR_TEST_USER" --regid "$LINTOR_TEST_GROUP" \
        --init-groups env HOME="$home" XDG_DATA_HOME= LINTOR_REGISTRY="$home/registry.reg"
    expect_mode 600 "$user_root/Lintor.ini"
    [ "$(stat -c %U "$user_root/Lintor.ini")" = "$LINTOR_TEST_USER" ] || fail "the user's Lintor.ini is not the user's"
    for program in carrow pagrin pdfhost; do
        [ "$(readlink "$user_root/$program")" = "$prefix/$program" ] || fail "$user_root/$program does not lead to the installed one"
    done
    echo "installed lintor ran for $LINTOR_TEST_USER on $user_root"
else
    echo "not root or no test user: the ordinary user's start is not tried"
fi
