#!/usr/bin/env bash
# Builds GoogleTest for another platform from Debian's sources (package
# googletest, in /usr/src/googletest) and installs it where that platform's
# configure preset looks for it: build/googletest/PLATFORM.
#
# Usage: cmake/googletest.sh aarch64-linux|s390x-linux|windows-x86_64
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
platform=${1:?usage: cmake/googletest.sh aarch64-linux|s390x-linux|windows-x86_64}
toolchain=$root/cmake/toolchains/$platform.cmake
[[ -f $toolchain ]] || { echo "googletest: no toolchain $toolchain" >&2; exit 2; }
[[ -f /usr/src/googletest/CMakeLists.txt ]] ||
    { echo "googletest: no sources; install them with: sudo apt-get install googletest" >&2; exit 1; }

prefix=$root/build/googletest/$platform
[[ -f $prefix/.complete ]] && exit 0
build=$root/build/googletest/$platform-build
cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
cmake --install "$build" >/dev/null
touch "$prefix/.complete"
