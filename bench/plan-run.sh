#!/usr/bin/env bash
# Times raster_map's --plan (without --tiles: the parts in OUTPUT.parts)
# under GNU parallel -j3 against the one-process run of the same map, pinned to the same three cores, in wall and CPU
# seconds (the medians of RUNS turns): the plan printed (the first pass),
# its lines of tiles, the assembly, and their sum; and checks that the
# plan's map has the one run's bytes.
#
# The input is a float DEM of SIZE x SIZE cells of 10 m in UTM, tiled
# DEFLATE, made of octaves of smooth noise with a fine noise of 0.2 m added,
# kept to millimetres, so that it compresses as a real float DEM does (the
# ratio is printed).
#
# Usage: bench/plan-run.sh [BUILD_DIR]   (default build/default)
# Settings: RUNS (default 3), CORES (default 0-2), SIZES (default
# "8000 20000"), KIND (relief or anaglyph, default relief). Needs gdal-bin,
# python3-gdal, python3-numpy and parallel; makes its inputs in a scratch
# folder.
set -euo pipefail
default_runs=3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/timing.sh"
python=/usr/bin/python3
kind=${KIND:-relief}

tool=$build/tools/raster_map
[[ -x $tool ]] || tool=$build/raster_map
[[ -x $tool ]] || { echo "plan-run: no raster_map in $build/tools or $build" >&2; exit 1; }
command -v parallel >/dev/null || { echo "plan-run: parallel is missing (apt-get install parallel)" >&2; exit 1; }
$python -c 'from osgeo import gdal; import numpy' 2>/dev/null ||
    { echo "plan-run: $python has no GDAL or numpy (apt-get install python3-gdal)" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

make_input() {  # size output
    $python - "$1" "$2" <<'EOF'
import sys
import numpy
from osgeo import gdal, osr
size, output = int(sys.argv[1]), sys.argv[2]
random = numpy.random.default_rng(7)
out = gdal.GetDriverByName("GTiff").Create(output, size, size, 1, gdal.GDT_Float32,
                                          ["TILED=YES", "COMPRESS=DEFLATE", "BIGTIFF=IF_SAFER", "NUM_THREADS=ALL_CPUS"])
out.SetGeoTransform([300000, 10, 0, 4600000, 0, -10])
system = osr.SpatialReference()
system.ImportFromEPSG(32633)
out.SetProjection(system.ExportToWkt())
# Octaves of bilinear noise, each finer one weaker, as ground has.
octaves = [(2 ** k, random.standard_normal((2 ** k + 2, 2 ** k + 2)) * 3000 / 2 ** (0.9 * k))
           for k in range(2, 14) if 2 ** k <= size]
columns = numpy.arange(size) / size
for first in range(0, size, 512):
    rows = numpy.arange(first, min(first + 512, size)) / size
    ground = numpy.zeros((len(rows), size))
    for cells, grid in octaves:
        x, y = columns * cells, rows * cells
        i, j = x.astype(int), y.astype(int)
        tx, ty = (x - i)[None, :], (y - j)[:, None]
        ground += ((grid[j][:, i] * (1 - tx) + grid[j][:, i + 1] * tx) * (1 - ty) +
                   (grid[j + 1][:, i] * (1 - tx) + grid[j + 1][:, i + 1] * tx) * ty)
    ground += random.standard_normal(ground.shape) * 0.2
    # Kept to millimetres, as a surveyed float DEM is.
    out.GetRasterBand(1).WriteArray(numpy.round(ground * 1000).astype(numpy.float32) / 1000, 0, first)
out = None
EOF
}

# The wall and CPU seconds of COMMAND..., pinned to $cores, as "wall cpu".
timed() {
    /usr/bin/time -f '%e %U %S' -o time.txt taskset -c "$cores" "$@" >/dev/null 2>&1
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' time.txt
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for size in ${SIZES:-8000 20000}; do
    make_input "$size" dem.tif
    compression=$(awk -v s="$size" -v b="$(stat -c %s dem.tif)" 'BEGIN { printf "%.2f", s * s * 4 / b }')
    echo "$size x $size Float32 UTM, tiled DEFLATE (compresses ${compression} x), raster_map $kind on cores $cores:"
    # The one process and the plan's steps in turns, so that a load that
    # comes and goes weighs on both alike.
    : >one.txt; : >first.txt; : >lines.txt; : >assembly.txt; : >whole.txt
    for ((i = 0; i < runs; i++)); do
        timed "$tool" "$kind" dem.tif one.tif --quiet >>one.txt
        timed "$tool" "$kind" dem.tif plan.tif --plan >>first.txt
        "$tool" "$kind" dem.tif plan.tif --plan >plan.txt
        timed bash -c 'head -n -1 plan.txt | parallel --will-cite -j3' >>lines.txt
        timed bash -c 'tail -n 1 plan.txt | sh' >>assembly.txt
        cmp -s one.tif plan.tif || { echo "plan-run: the plan's map differs from the one run's" >&2; exit 1; }
        paste -d ' ' first.txt lines.txt assembly.txt | tail -n 1 |
            awk '{ printf "%.2f %.2f\n", $1 + $3 + $5, $2 + $4 + $6 }' >>whole.txt
    done
    wall() { awk '{ print $1 }' "$1" | median; }
    cpu() { awk '{ print $2 }' "$1" | median; }
    line_count=$(($(wc -l <plan.txt) - 1))
    tiles=$(head -n -1 plan.txt | grep -o "'--tile'" | wc -l)
    printf '  one process                 %6.2f s  %6.2f CPU-s\n' "$(wall one.txt)" "$(cpu one.txt)"
    printf '  --plan (the first pass)     %6.2f s  %6.2f CPU-s\n' "$(wall first.txt)" "$(cpu first.txt)"
    printf '  %3d lines of %4d tiles, -j3 %6.2f s  %6.2f CPU-s\n' "$line_count" "$tiles" "$(wall lines.txt)" \
        "$(cpu lines.txt)"
    printf '  the assembly                %6.2f s  %6.2f CPU-s\n' "$(wall assembly.txt)" "$(cpu assembly.txt)"
    printf '  the whole plan              %6.2f s  %6.2f CPU-s: %s x the one process'"'"'s time (goal <= 1.3 x), %s x its CPU; the same bytes\n' \
        "$(wall whole.txt)" "$(cpu whole.txt)" "$(ratio "$(wall whole.txt)" "$(wall one.txt)")" \
        "$(ratio "$(cpu whole.txt)" "$(cpu one.txt)")"
    rm -rf dem.tif one.tif plan.tif plan.tif.parts
done
