#!/usr/bin/env bash
# Times raster_dem on one core, on an SRTM-like tile: 3601 x 3601 cells of
# one arc second in longitude and latitude, 16-bit metres, with voids. The
# target is under 2 s a run.
#
# Usage: bench/dem-run.sh [BUILD_DIR]   (default build/default)
# Settings: RUNS (default 5). Needs gdal-bin.
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
runs=${RUNS:-5}
tool=$build/tools/raster_dem
[[ -x $tool ]] || { echo "dem-run: no $tool; build with libgdal-dev installed" >&2; exit 1; }
command -v gdal_translate >/dev/null || { echo "dem-run: gdal_translate is missing (apt-get install gdal-bin)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/raster_terrain" base.raw
printf 'ENVI\nsamples = 735\nlines = 927\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n' >base.hdr
# The sample's lowest cells become voids, as in a real tile.
gdal_translate -q -ot Int16 -scale 10 245 -32768 3000 -a_nodata -32768 -a_srs EPSG:4326 \
    -a_ullr 12.9998611 38.0001389 14.0001389 36.9998611 -outsize 3601 3601 -r near base.raw tile.tif
gdal_translate -q -of SRTMHGT tile.tif N37E013.hgt 2>/dev/null

times=()
for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    taskset -c 0 "$tool" N37E013.hgt dem.raw >/dev/null
    times+=($(($(date +%s%N) - start)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
awk -v ns="$median" -v runs="$runs" 'BEGIN {
    printf "raster_dem, 3601 x 3601 .hgt on one core: median %.2f s of %d runs (target < 2 s)\n", ns / 1e9, runs
    exit ns < 2e9 ? 0 : 1
}'
