#!/usr/bin/env bash
# Examines the package that package_build.sh made as the distribution would: lintian with no
# error and no warning (an override only below a comment that gives its reason), the desktop
# entry through desktop-file-validate, the AppStream file through appstreamcli (no network), every
# program hardened and stripped (check-hardening), and the manual pages and package documents
# where Debian wants them, compressed.
#
#   package_lint.sh TREE
set -euo pipefail
tree=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

deb=$(find "$tree/package-out" -maxdepth 1 -name 'lintor_*.deb' 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package in $tree/package-out (package_build makes it)"
work=$(mktemp -d /tmp/lintor-lint.XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
lintian --fail-on error,warning --display-level '>=pedantic' --display-experimental "$deb" \
    >"$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
[ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$work/lintian.log" ||
    fail "lintian found errors or warnings (status $status)"

root="$work/root"
dpkg-deb -x "$deb" "$root"
overrides="$root/usr/share/lintian/overrides/lintor"
if [ -f "$overrides" ]; then
    awk '/^[^#[:space:]]/ && previous !~ /^#/ { print; bad = 1 } { previous = $0 } END { exit bad }' \
        "$overrides" >"$work/unexplained" || fail "lintian overrides without a reason: $(cat "$work/unexplained")"
fi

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

programs=()
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && programs+=("$file")
done < <(find "$root" -type f -perm -u+x -print0)
[ ${#programs[@]} -eq 5 ] || fail "expected 5 programs in the package, found: ${programs[*]}"
"$here/check-hardening" "${programs[@]}" || fail "programs of the package are not hardened"

for page in lintor carrow pagrin pdfhost te-sim; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null || fail "no compressed manual page $page.1.gz"
done
gzip -t "$root/usr/share/doc/lintor/changelog.Debian.gz" || fail "no compressed changelog.Debian.gz"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$root/usr/share/doc/lintor/copyright" || fail "the copyright file is not machine-readable"
echo "package $(basename "$deb"): lintian, desktop-file-validate and appstreamcli clean; ${#programs[@]} programs hardened and stripped"
