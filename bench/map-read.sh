#!/usr/bin/env bash
# Times the map's reader over whole inputs, in windows of a DEM's size on
# three threads each with a reader of its own, and the tiles' windows read
# through the blocks a pass shares (shared, with the blocks it decoded),
# against the floor of decoding every block of the input once on those
# threads, with the peak memory of each (bench/map_read):
#
#   smooth    20000 x 20000 projected Float32, tiled DEFLATE, made as
#             dem-run.sh makes it (it packs 80 times)
#   rough     the same with a 2 m noise in every cell (it packs 1.3 times,
#             as a real DEM's floats do)
#   degrees   3601 x 3601 one-arc-second Float32 tile, warped to UTM,
#   mosaic    and a VRT of 4 x 4 such tiles (Int16), against gdalwarp of
#             the whole map into memory at the same pixel on the same cores
#
# Usage: bench/map-read.sh [BUILD_DIR]   (default build/default)
# Settings: RUNS (default 3), CORES (default 0-2), LARGE=0 to skip the
# 20000 x 20000 inputs and the mosaic. Needs gdal-bin and python3-gdal.
set -euo pipefail
default_runs=3
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

reader=$build/bench/map_read
[[ -x $reader ]] || { echo "map-read: no $reader; build with libgdal-dev installed" >&2; exit 1; }

row() {  # name input
    local windows rows shared decode
    windows=$(measure "$reader" windows "$2" 3)
    rows=$(measure "$reader" rows "$2" 3)
    shared=$(measure "$reader" shared "$2" 3)
    decode=$(measure "$reader" decode "$2" 3)
    awk -v n="$1" -v w="$windows" -v r="$rows" -v s="$shared" -v d="$decode" 'BEGIN {
        split(w, a, " "); split(r, b, " "); split(s, e, " "); split(d, c, " ")
        printf "%-10s windows %6.2f s %4d MB   rows %6.2f s %4d MB   shared %6.2f s %4d MB   decode %6.2f s %4d MB   %.2f x\n",
            n, a[1], a[2], b[1], b[2], e[1], e[2], c[1], c[2], e[1] / c[1]
    }'
    "$reader" shared "$2" 3 | head -1 | sed 's/^/           /'
}

warped() {  # name input: against gdalwarp of the whole map into memory at its pixel, on the same threads
    local pixel ours theirs
    pixel=$("$reader" windows "$2" 1 | awk 'NR == 1 { print $11 }')
    ours=$(measure "$reader" windows "$2" 3)
    theirs=$(measure gdalwarp -q -ovr NONE -t_srs EPSG:32633 -tr "$pixel" "$pixel" -r bilinear -wo NUM_THREADS=3 \
        -multi -of MEM -ot Float64 "$2" whole)
    awk -v n="$1" -v o="$ours" -v t="$theirs" 'BEGIN {
        split(o, a, " "); split(t, b, " ")
        printf "%-10s windows %6.2f s %4d MB   gdalwarp %6.2f s %4d MB   %.2f x\n", n, a[1], a[2], b[1], b[2], a[1] / b[1]
    }'
}

"$build/tools/raster_terrain" base.raw
printf 'ENVI\nsamples = 735\nlines = 927\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n' >base.hdr
gdal_translate -q -ot Float32 -scale 10 245 0 3000 -a_srs EPSG:4326 \
    -a_ullr 12.9998611 38.0001389 14.0001389 36.9998611 -outsize 3601 3601 -r bilinear base.raw degrees.tif
warped degrees degrees.tif
[[ ${LARGE:-1} == 0 ]] && exit 0

gdal_translate -q -ot Float32 -scale 10 245 0 3000 -a_srs EPSG:32633 -a_ullr 300000 4600000 900000 4000000 \
    -outsize 20000 20000 -r bilinear -co BIGTIFF=YES -co COMPRESS=DEFLATE -co TILED=YES base.raw smooth.tif
row smooth smooth.tif
/usr/bin/python3 - <<'PYTHON'
import numpy as np
from osgeo import gdal
source = gdal.Open('smooth.tif')
rough = gdal.GetDriverByName('GTiff').Create('rough.tif', 20000, 20000, 1, gdal.GDT_Float32,
                                             ['TILED=YES', 'COMPRESS=DEFLATE', 'BIGTIFF=YES', 'NUM_THREADS=ALL_CPUS'])
rough.SetGeoTransform(source.GetGeoTransform())
rough.SetProjection(source.GetProjection())
noise = np.random.default_rng(1)
for y in range(0, 20000, 1024):
    rows = min(1024, 20000 - y)
    cells = source.GetRasterBand(1).ReadAsArray(0, y, 20000, rows)
    rough.GetRasterBand(1).WriteArray(cells + noise.normal(0, 2.0, cells.shape).astype(np.float32), 0, y)
rough = None
PYTHON
rm smooth.tif
row rough rough.tif
rm rough.tif

for i in 0 1 2 3; do
    for j in 0 1 2 3; do
        west=$((13 + j))
        north=$((41 - i))
        gdal_translate -q -ot Int16 -scale 10 245 0 3000 -a_srs EPSG:4326 -outsize 3601 3601 -r bilinear \
            -a_ullr "$west".0 "$north".0 "$((west + 1))".0 "$((north - 1))".0 base.raw "tile-$i$j.tif"
    done
done
gdalbuildvrt -q mosaic.vrt tile-??.tif
warped mosaic mosaic.vrt
