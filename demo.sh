#!/usr/bin/env bash
# The whole road on the built-in sample, with pictures.
#
# Builds everything in Release (in build/demo), makes the sample terrain,
# shades it with relief through its dialogue, makes a left and a right view
# of the shaded terrain, folds them into an anaglyph with anaglyph_init and
# anaglyph_merge in a scratch working directory, and writes full-size PNG
# pictures of the terrain, the relief and the anaglyph into demo-output/.
# Safe to run again: each run starts from a fresh scratch directory.
#
# DEMO_RUNNER, when set, is put in front of each run of the three programs,
# for example DEMO_RUNNER="valgrind --error-exitcode=1 -q"; DEMO_CMAKE_OPTIONS
# adds options to the build, for example -DRASTER_STATIC_PROGRAMS=OFF.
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
    -DRASTER_BUILD_BENCHMARKS=OFF -DRASTER_BUILD_TOOLS=ON ${DEMO_CMAKE_OPTIONS:-} >/dev/null
cmake --build "$build" --parallel >/dev/null

rm -rf "$output"
mkdir -p "$output/work"
cd "$output/work"

"$build/tools/raster_terrain" dem.raw

# On elevations, b with a positive scale looks lit from the top of the image.
answers=(dem.raw shaded.raw b 10)
echo "relief, answering its four questions with: ${answers[*]}"
printf '%s\n' "${answers[@]}" | "${runner[@]}" "$build/relief" >/dev/null

"$build/tools/raster_views" pair dem.raw shaded.raw
cp left.raw per.out
"${runner[@]}" "$build/anaglyph_init"
cp right.raw per.out
"${runner[@]}" "$build/anaglyph_merge"
echo "anaglyph_init and anaglyph_merge: the two views folded into 'anaglyph'"

"$build/tools/raster_preview" dem dem.raw "$output/dem.png"
"$build/tools/raster_preview" relief shaded.raw "$output/relief.png"
"$build/tools/raster_preview" anaglyph anaglyph "$output/anaglyph.png"

echo "demo: pictures in $output: dem.png relief.png anaglyph.png"
echo "demo: the raw files of the run are in $output/work"
