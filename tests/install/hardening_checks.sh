#!/usr/bin/env bash
# check-hardening finds each lack on its own: a small program built with every hardening flag
# and stripped passes; built with one of them left out (or not stripped), it is refused with
# that lack named, and only that one.
#
#   hardening_checks.sh CXX
set -euo pipefail
cxx=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

work=$(mktemp -d /tmp/lintor-hardening.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/program.cpp" <<'CPP'
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
    char line[64];
    // A length known only at run time: fortified, the call is checked (__snprintf_chk).
    std::snprintf(line, static_cast<size_t>(argc) * 16, "%d %s", argc, argv[0]);
    std::puts(line);
    return static_cast<int>(std::strlen(line) % 2);
}
CPP

# Each case: a name, the flags that take one feature away (after the full set), whether the
# program is stripped, and the lack that must be named.
cases=(
    "hardened||strip|"
    "no-pie|-fno-PIE -no-pie|strip|not a position-independent executable"
    "no-relro|-Wl,-z,norelro|strip|no read-only relocations"
    "lazy|-Wl,-z,lazy|strip|relocations not bound at start"
    "no-stack-protector|-fno-stack-protector|strip|no stack protector"
    "no-fortify|-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0|strip|no fortified libc calls"
    "unstripped|-g||not stripped"
)
full=(-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fPIE -pie -Wl,-z,relro -Wl,-z,now)
for entry in "${cases[@]}"; do
    IFS='|' read -r name flags strip lack <<<"$entry"
    # shellcheck disable=SC2086
    "$cxx" "${full[@]}" $flags -o "$work/$name" "$work/program.cpp" || fail "$name: does not compile"
    if [ "$strip" = strip ]; then
        strip "$work/$name"
    fi
    status=0
    out=$("$here/check-hardening" "$work/$name") || status=$?
    if [ -z "$lack" ]; then
        [ "$status" -eq 0 ] && [ -z "$out" ] || fail "$name: refused: $out"
    else
        [ "$status" -eq 1 ] || fail "$name: not refused"
        [ "$(wc -l <<<"$out")" -eq 1 ] && grep -qF "$work/$name: $lack" <<<"$out" ||
            fail "$name: expected only '$lack', got: $out"
    fi
done
echo "check-hardening named each of ${#cases[@]} cases right"
