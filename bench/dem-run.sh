#!/usr/bin/env bash
# Times raster_dem on large inputs beside the GDAL command-line road that
# gives the same kind of DEM, in one run, pinned to the same cores, with the
# peak memory of each:
#
#   tile      3601 x 3601 one-arc-second .hgt with voids, against gdalwarp to
#             the same window and zone without overviews, gdal_fillnodata,
#             gdalinfo -stats and gdal_translate -scale (goal: <= 0.5 x);
#             the same with a third of it in blobs without data (<= 0.5 x),
#             and with one void over half of the DEM (<= 0.7 x)
#   tiled     10801 x 10801 and 20000 x 20000 projected Float32 GeoTIFFs,
#   strips    tiled DEFLATE, and 20000 x 20000 in DEFLATE strips of one row,
#             against gdal_translate -r average -projwin ... -outsize 735 927
#             (goal: <= 1.2 x, and at most 160 MB whatever the size), and
#             against every block of the file decoded once on three threads
#             (bench/map_read decode INPUT 3; goal: <= 1.2 x)
#   raw       12000 x 12000 and 20000 x 20000 Float32 strips without
#             compression, against GDAL's road to the same DEM: gdal_translate
#             -r average of the DEM's window, gdalinfo -stats, gdal_translate
#             -scale (goal: <= 0.4 x)
#
# Usage: bench/dem-run.sh [BUILD_DIR]   (default build/default)
# Settings: RUNS (default 3), CORES (default 0-2), LARGE=0 to skip the
# 20000 x 20000 inputs, ONLY_TILES=1 to stop after the 3601 x 3601 tiles.
# Needs gdal-bin; makes its inputs in a scratch folder.
set -euo pipefail
default_runs=3
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

tool=$build/tools/raster_dem
decoder=$build/bench/map_read
for program in "$tool" "$decoder"; do
    [[ -x $program ]] || { echo "dem-run: no $program; build with libgdal-dev installed" >&2; exit 1; }
done
command -v gdal_translate >/dev/null || { echo "dem-run: gdal_translate is missing (apt-get install gdal-bin)" >&2; exit 1; }

report() {  # name ours-line theirs-line goal [peer]
    local ours ours_mb theirs theirs_mb
    read -r ours ours_mb <<<"$2"
    read -r theirs theirs_mb <<<"$3"
    awk -v n="$1" -v o="$ours" -v om="$ours_mb" -v t="$theirs" -v tm="$theirs_mb" -v g="$4" -v p="${5:-GDAL}" 'BEGIN {
        printf "%-44s raster_dem %5.2f s %5d MB   %-6s %5.2f s %5d MB   %.2f x (goal <= %s x)\n", n, o, om, p, t, tm, o / t, g
    }'
}

road() {  # the GDAL road for a geographic tile: warp, fill, statistics, stretch
    gdalwarp -q -overwrite -ovr NONE -t_srs "$1" -te $2 $3 $4 $5 -ts 735 927 -r average -ot Float32 \
        -dstnodata -32768 "$6" road.tif
    gdal_fillnodata.py -q road.tif filled.tif
    gdalinfo -stats filled.tif >/dev/null
    gdal_translate -q -ot Byte -scale -of ENVI filled.tif road.raw
}

"$build/tools/raster_terrain" base.raw
printf 'ENVI\nsamples = 735\nlines = 927\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n' >base.hdr

# The sample's lowest cells become voids, as in a real tile.
gdal_translate -q -ot Int16 -scale 10 245 -32768 3000 -a_nodata -32768 -a_srs EPSG:4326 \
    -a_ullr 12.9998611 38.0001389 14.0001389 36.9998611 -outsize 3601 3601 -r near base.raw tile.tif
gdal_translate -q -of SRTMHGT tile.tif N37E013.hgt 2>/dev/null
# The corners of a DEM that raster_dem made: xmin ymin xmax ymax.
corners() {  # dem
    gdalinfo "$1" | awk '
        /^Upper Left/ { gsub(/[(),]/, " "); ul_x = $3; ul_y = $4 }
        /^Lower Right/ { gsub(/[(),]/, " "); print ul_x, $4, $3, ul_y }'
}

"$tool" -q N37E013.hgt frame.raw
read -r xmin ymin xmax ymax < <(corners frame.raw)
report "3601 x 3601 .hgt with voids" "$(measure "$tool" -q N37E013.hgt dem.raw)" \
    "$(measure bash -c "$(declare -f road); road EPSG:32633 $xmin $ymin $xmax $ymax N37E013.hgt")" 0.5

# Voids burnt into the tile: wobbly blobs 30 to 260 cells across, a third of
# it, or one disc over half of the DEM.
voids() {  # name folder goal wkt...
    local name=$1 folder=$2 goal=$3
    shift 3
    mkdir -p "$folder"
    printf 'id,WKT\n' >"$folder/voids.csv"
    printf '%s\n' "$@" | awk '{ print NR ",\"" $0 "\"" }' >>"$folder/voids.csv"
    gdal_translate -q N37E013.hgt "$folder/voids.tif"
    gdal_rasterize -q -burn -32768 "$folder/voids.csv" "$folder/voids.tif" 2>/dev/null
    gdal_translate -q -of SRTMHGT "$folder/voids.tif" "$folder/N37E013.hgt" 2>/dev/null
    report "3601 x 3601 .hgt, $name" "$(measure "$tool" -q "$folder/N37E013.hgt" dem.raw)" \
        "$(measure bash -c "$(declare -f road); road EPSG:32633 $xmin $ymin $xmax $ymax $folder/N37E013.hgt")" "$goal"
}
mapfile -t blobs < <(awk 'BEGIN { srand(7); pi = 3.14159265
    for (b = 0; b < 42; b++) {
        cx = 13 + rand(); cy = 37 + rand(); r = (30 + 230 * rand()) / 3600; phase = 6 * rand(); s = "POLYGON(("
        for (k = 0; k <= 32; k++) {
            a = 2 * pi * (k % 32) / 32; q = r * (1 + 0.3 * sin(3 * a + phase) + 0.15 * sin(7 * a))
            s = s sprintf("%s%.6f %.6f", k ? "," : "", cx + q * cos(a) / 0.7934, cy + q * sin(a))
        }
        print s "))"
    } }')
voids "a third in blobs" blobs 0.5 "${blobs[@]}"
voids "one void, half of the DEM" half 0.7 "$(awk 'BEGIN { pi = 3.14159265; s = "POLYGON(("
    for (k = 0; k <= 64; k++) { a = 2 * pi * (k % 64) / 64; s = s sprintf("%s%.6f %.6f", k ? "," : "", 13.5 + 0.35 * cos(a) / 0.7934, 37.5 + 0.35 * sin(a)) }
    print s "))" }')"

# The projected inputs: the sample over a square of UTM, 735 x 927 DEM
# pixels framed in the middle of it. Each is made once for its rows.
projected() {  # file size creation-options...
    local file=$1 size=$2
    shift 2
    gdal_translate -q -ot Float32 -scale 10 245 0 3000 -a_srs EPSG:32633 -a_ullr 300000 4600000 900000 4000000 \
        -outsize "$size" "$size" -r bilinear -co BIGTIFF=YES "$@" base.raw "$file"
}

compressed() {  # name size creation-options...
    local name=$1 size=$2 file=$1.tif
    shift 2
    projected "$file" "$size" -co COMPRESS=DEFLATE "$@"
    local run
    run=$(measure "$tool" -q "$file" dem.raw)
    report "$size x $size projected, $name" "$run" \
        "$(measure gdal_translate -q -r average -projwin 300000 4600000 900000 4000000 -outsize 735 927 \
            "$file" average.tif)" 1.2
    report "... against its decode on three threads" "$run" "$(measure "$decoder" decode "$file" 3)" 1.2 decode
    rm -f "$file"
}

# GDAL's own road to the same DEM: the window averaged to a float file, its
# statistics, and its range stretched to bytes.
average_road() {  # input xmin ymin xmax ymax
    gdal_translate -q -r average -projwin "$2" "$5" "$4" "$3" -outsize 735 927 "$1" window.tif
    gdalinfo -stats window.tif >/dev/null
    gdal_translate -q -ot Byte -scale -of ENVI window.tif road.raw
}

raw() {  # size
    local size=$1 file=raw.tif
    projected "$file" "$size"
    "$tool" -q "$file" dem.raw
    local frame
    frame=$(corners dem.raw)
    report "$size x $size projected, raw strips" "$(measure "$tool" -q "$file" dem.raw)" \
        "$(measure bash -c "$(declare -f average_road); average_road $file $frame")" 0.4
    rm -f "$file"
}

[[ ${ONLY_TILES:-0} != 0 ]] && exit 0
compressed "tiled DEFLATE" 10801 -co TILED=YES
raw 12000
if [[ ${LARGE:-1} != 0 ]]; then
    compressed "tiled DEFLATE" 20000 -co TILED=YES
    compressed "DEFLATE strips" 20000
    raw 20000
fi
