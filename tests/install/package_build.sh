#!/usr/bin/env bash
# Makes the Debian packages as a release is made: from a hardened Release tree (TREE; configured
# and built here unless it is the test build itself), with CPack, into TREE/package-out: lintor,
# the office's, and lintor-te-sim, the simulator's. The package tests that follow install and
# examine them.
#
#   package_build.sh SOURCE_DIR BUILD_DIR TREE [CMAKE_ARGUMENT...]
set -euo pipefail
source_dir=$1 build=$2 tree=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/install-checks.sh"

out="$tree/package-out"
log="$tree/package-build.log"
mkdir -p "$tree"
if [ "$tree" != "$build" ]; then
    cmake -S "$source_dir" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DLINTOR_TESTS=OFF \
        -DLINTOR_BENCH=OFF "$@" >"$log" 2>&1 || fail "configuring $tree: $(tail -n 30 "$log")"
fi
cmake --build "$tree" -j2 >>"$log" 2>&1 || fail "building $tree: $(tail -n 30 "$log")"
rm -rf "$out"
(cd "$tree" && cpack --config "$tree/CPackConfig.cmake" -B "$out") >>"$log" 2>&1 ||
    fail "cpack: $(tail -n 30 "$log")"
for name in lintor lintor-te-sim; do
    deb=$(find "$out" -maxdepth 1 -name "${name}_*.deb")
    [ "$(wc -l <<<"$deb")" -eq 1 ] && [ -n "$deb" ] || fail "cpack made no single ${name}_*.deb: $(tail -n 30 "$log")"
    echo "made $deb"
done
[ "$(find "$out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] || fail "cpack made other packages: $(ls "$out")"
