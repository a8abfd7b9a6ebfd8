#!/usr/bin/env bash
# The Debian package passes lintian with no error and no warning, and every
# override it carries says why above it.
#
# Usage: tests/lintian.sh PACKAGE.deb
#        tests/lintian.sh BUILD_DIR   makes the package of that build first,
#                                     with cpack, in a scratch folder
# Exits 77, with the reason, where lintian or dpkg-deb is missing.
set -euo pipefail

for tool in lintian dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool (apt-get install $tool)"; exit 77; }
done

package=$1
if [[ -d $package ]]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    cpack --config "$package/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" ||
        { cat "$scratch/cpack.log"; exit 1; }
    package=$(echo "$scratch"/*.deb)
fi

overrides=$(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/share/lintian/overrides/relief-anaglyph)
# An override's reason is the comment right above it, or above the overrides it leads.
awk '/^#/ { reason = 1; next } /^$/ { reason = 0; next }
     !reason { printf "override without its reason, line %d: %s\n", NR, $0; bad = 1 }
     END { exit bad }' <<<"$overrides"

lintian --fail-on error,warning --display-info "$package"
