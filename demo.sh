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

# Ninja, where it is installed, finds the built tree up to date in a few
# milliseconds; the Makefiles take 0.4 s, visiting every target.
generator=
command -v ninja >/dev/null && generator=-GNinja
options="${generator:+$generator }-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRASTER_BUILD_BENCHMARKS=OFF -DRASTER_BUILD_TOOLS=ON ${DEMO_CMAKE_OPTIONS:-}"
# A build configured with these options, with every tool, is configured
# again by the build itself where a CMakeLists.txt changed: configuring it
# anyway would take longer than the rest of the run. Other options are
# configured afresh, so that none of the last run's stays in the cache and
# the generator may change. A missing tool is looked for again, since its
# library may have been installed since.
#
# Which tools the build makes is its own list of targets ("... raster_dem"
# from the Makefiles, "raster_dem: phony" from Ninja), not the files in the
# folder: a build without a library leaves the tools of an earlier one.
builds() {
    local targets
    targets=$(cmake --build "$build" --target help 2>/dev/null) || return 1
    grep -Eq "^(\.\.\. )?$1(:.*)?\$" <<<"$targets"
}
if [[ "$(cat "$build/demo-options" 2>/dev/null)" != "$options" ]]; then
    cmake --fresh -S "$root" -B "$build" $options >/dev/null
    printf '%s' "$options" >"$build/demo-options"
elif ! builds raster_preview || ! builds raster_dem; then
    cmake -S "$root" -B "$build" $options >/dev/null
fi
cmake --build "$build" --parallel >/dev/null

# The tools on libpng and GDAL are built where those libraries are.
skipped=()
packages=()
preview=false
dem_maker=false
if builds raster_preview; then preview=true; else skipped+=("the PNG pictures"); packages+=(libpng-dev); fi
if builds raster_dem; then dem_maker=true; else skipped+=("raster_dem (the road from real data)"); packages+=(libgdal-dev); fi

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

# The pictures are made beside raster_dem's run, which needs none of them.
pictures=()
if $preview; then
    "$build/tools/raster_preview" dem dem.raw "$output/dem.png" &
    pictures+=($!)
    "$build/tools/raster_preview" relief shaded.raw "$output/relief.png" &
    pictures+=($!)
    "$build/tools/raster_preview" anaglyph anaglyph "$output/anaglyph.png" &
    pictures+=($!)
fi

if $dem_maker; then
    # Your own data takes this road: any elevation model that GDAL reads.
    # Here the sample terrain, given a header that puts it on a map.
    printf 'ENVI\nsamples = 735\nlines = 927\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n' >terrain.hdr
    printf 'data type = 1\ninterleave = bsq\nbyte order = 0\n' >>terrain.hdr
    printf 'map info = {UTM, 1, 1, 440000, 5170000, 30, 30, 32, North, WGS-84}\n' >>terrain.hdr
    printf 'coordinate system string = {PROJCS["WGS_1984_UTM_Zone_32N",GEOGCS["GCS_WGS_1984",%s,%s,%s],%s,%s]}\n' \
        'DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]]' 'PRIMEM["Greenwich",0]' \
        'UNIT["Degree",0.0174532925199433]' 'PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0]' \
        'UNIT["Meter",1]' >>terrain.hdr
    cp dem.raw terrain.raw
    echo "raster_dem, as for your own data: terrain.raw (with terrain.hdr) to dem-from-gdal.raw"
    "$build/tools/raster_dem" terrain.raw dem-from-gdal.raw | sed 's/^/  /'
fi

for picture in "${pictures[@]}"; do
    wait "$picture"
done
if ((${#pictures[@]})); then
    echo "demo: pictures in $output: dem.png relief.png anaglyph.png"
fi
echo "demo: the raw files of the run are in $output/work"
if ((${#skipped[@]})); then
    steps=""
    for step in "${skipped[@]}"; do steps+="${steps:+ and }$step"; done
    echo "demo: skipped $steps (sudo apt-get install ${packages[*]})"
fi
