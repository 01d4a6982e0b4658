#!/usr/bin/env bash
# Examines the packages that package_build.sh made as the distribution would: lintian with no
# error and no warning on both (an override only below a comment that gives its reason), the
# desktop entry through desktop-file-validate, the AppStream file through appstreamcli (no
# network), every program hardened and stripped (check-hardening), and the manual pages and
# package documents where Debian wants them, compressed. The office's package holds nothing of
# te-sim and needs none of its libraries; lintor-te-sim holds te-sim and its manual page only.
#
#   package_lint.sh TREE
set -euo pipefail
tree=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

deb=$(find "$tree/package-out" -maxdepth 1 -name 'lintor_*.deb' 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package in $tree/package-out (package_build makes it)"
tesim_deb=$(find "$tree/package-out" -maxdepth 1 -name 'lintor-te-sim_*.deb' 2>/dev/null | head -n 1)
[ -n "$tesim_deb" ] || fail "no lintor-te-sim package in $tree/package-out (package_build makes it)"
work=$(mktemp -d /tmp/lintor-lint.XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
lintian --fail-on error,warning --display-level '>=pedantic' --display-experimental "$deb" "$tesim_deb" \
    >"$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
[ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$work/lintian.log" ||
    fail "lintian found errors or warnings (status $status)"

root="$work/root"
tesim_root="$work/tesim-root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$tesim_deb" "$tesim_root"
for package in lintor lintor-te-sim; do
    for overrides in "$root/usr/share/lintian/overrides/$package" "$tesim_root/usr/share/lintian/overrides/$package"; do
        [ -f "$overrides" ] || continue
        awk '/^[^#[:space:]]/ && previous !~ /^#/ { print; bad = 1 } { previous = $0 } END { exit bad }' \
            "$overrides" >"$work/unexplained" || fail "lintian overrides without a reason: $(cat "$work/unexplained")"
    done
done

# The simulator is the other package's, and so are its libraries.
dpkg-deb -c "$deb" | grep -q 'te-sim' && fail "the lintor package holds te-sim: $(dpkg-deb -c "$deb" | grep te-sim)"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'httplib' <<<"$depends" && fail "the lintor package depends on the simulator's HTTP library: $depends"
grep -q 'libcpp-httplib' <<<"$(dpkg-deb -f "$tesim_deb" Depends)" ||
    fail "lintor-te-sim does not depend on its HTTP library: $(dpkg-deb -f "$tesim_deb" Depends)"
for field in Breaks Replaces; do
    [ "$(dpkg-deb -f "$tesim_deb" "$field")" = "lintor (<< 1.0.0-2)" ] ||
        fail "lintor-te-sim's $field is '$(dpkg-deb -f "$tesim_deb" "$field")', not the lintor packages that held te-sim"
done
[ "$(dpkg-deb -f "$tesim_deb" Version)" = "$(dpkg-deb -f "$deb" Version)" ] || fail "the two packages' versions differ"
tesim_files=$(cd "$tesim_root" && find . -type f | sort)
expected_files=$(printf '%s\n' ./usr/bin/te-sim ./usr/share/doc/lintor-te-sim/changelog.Debian.gz \
    ./usr/share/doc/lintor-te-sim/copyright ./usr/share/man/man1/te-sim.1.gz | sort)
[ "$tesim_files" = "$expected_files" ] || fail "lintor-te-sim holds other files: $tesim_files"

desktop=$(find "$root/usr/share/applications" -name '*.desktop')
[ -n "$desktop" ] || fail "no desktop entry in the package"
for file in $desktop; do
    out=$(desktop-file-validate "$file" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate $file: $out"
done
metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml')
[ "$(wc -w <<<"$metainfo")" -eq 1 ] || fail "not one AppStream file in the package: $metainfo"
appstreamcli validate-tree --no-net --pedantic "$root" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli validate-tree: $(cat "$work/appstream.log")"
grep -q 'Validation was successful\.$' "$work/appstream.log" ||
    fail "appstreamcli has remarks: $(cat "$work/appstream.log")"
grep -Eq '<image>https://[^<]+/main-window\.png</image>' "$metainfo" || fail "no screenshot URL in $metainfo"

# programs_of ROOT: the ELF programs under ROOT, one a line.
programs_of() {
    local file
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && echo "$file"
    done < <(find "$1" -type f -perm -u+x -print0)
}
mapfile -t programs < <(programs_of "$root")
[ ${#programs[@]} -eq 4 ] || fail "expected 4 programs in the lintor package, found: ${programs[*]}"
mapfile -t tesim_programs < <(programs_of "$tesim_root")
[ "${tesim_programs[*]}" = "$tesim_root/usr/bin/te-sim" ] || fail "expected te-sim alone in lintor-te-sim, found: ${tesim_programs[*]}"
"$here/check-hardening" "${programs[@]}" "${tesim_programs[@]}" || fail "programs of the packages are not hardened"

for page in lintor carrow pagrin pdfhost; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null || fail "no compressed manual page $page.1.gz"
done
gzip -t "$tesim_root/usr/share/man/man1/te-sim.1.gz" 2>/dev/null || fail "no compressed manual page te-sim.1.gz in lintor-te-sim"
for doc in "$root/usr/share/doc/lintor" "$tesim_root/usr/share/doc/lintor-te-sim"; do
    gzip -t "$doc/changelog.Debian.gz" || fail "no compressed $doc/changelog.Debian.gz"
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
        "$doc/copyright" || fail "the copyright file $doc/copyright is not machine-readable"
done
echo "packages $(basename "$deb") and $(basename "$tesim_deb"): lintian, desktop-file-validate and appstreamcli clean; ${#programs[@]} + ${#tesim_programs[@]} programs hardened and stripped"
