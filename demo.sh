#!/usr/bin/env bash
# The whole road on the built-in sample, with pictures.
#
# Builds everything in Release (in build/demo), makes the sample terrain,
# shades it with relief through its dialogue, makes a left and a right view
# of the shaded terrain, folds them into an anaglyph with anaglyph_init and
# anaglyph_merge in a scratch working directory, and writes PNG previews of
# the terrain, the relief and the anaglyph into demo-output/. Safe to run
# again: each run starts from a fresh scratch directory.
#
# DEMO_RUNNER, when set, is put in front of each run of the three programs,
# for example DEMO_RUNNER="valgrind --error-exitcode=1 -q".
set -euo pipefail

root=$(cd "$(dirname "$0")" && pwd)
build=$root/build/demo
output=$root/demo-output
runner=(${DEMO_RUNNER:-})

missing() {
    echo "demo: $1 is missing; install it with: sudo apt-get install $2" >&2
    exit 1
}
command -v cmake >/dev/null || missing "cmake" "cmake"
command -v c++ >/dev/null || missing "a C++ compiler" "g++"
[[ -f /usr/include/png.h ]] || missing "libpng's development files" "libpng-dev"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DRASTER_BUILD_BENCHMARKS=OFF -DRASTER_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --parallel >/dev/null

rm -rf "$output"
mkdir -p "$output/work"
cd "$output/work"

"$build/tools/make_terrain" dem.raw

echo "relief, answering its four questions:"
printf 'dem.raw\nshaded.raw\nt\n4\n' | "${runner[@]}" "$build/relief"
echo

"$build/tools/make_view" left dem.raw shaded.raw per.out
"${runner[@]}" "$build/anaglyph_init"
"$build/tools/make_view" right dem.raw shaded.raw per.out
"${runner[@]}" "$build/anaglyph_merge"

"$build/tools/preview" dem dem.raw "$output/dem.png"
"$build/tools/preview" relief shaded.raw "$output/relief.png"
"$build/tools/preview" anaglyph anaglyph "$output/anaglyph.png"

echo "demo: pictures in $output: dem.png relief.png anaglyph.png"
echo "demo: the raw files of the run are in $output/work"
