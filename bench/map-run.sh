#!/usr/bin/env bash
# Times raster_map relief on large inputs beside its peers and floors, in one
# run, pinned to the same cores, with raster_map's peak memory:
#
#   projected  a 20000 x 20000 Float32 UTM GeoTIFF, tiled DEFLATE: against
#              gdaldem hillshade of it to a tiled DEFLATE GeoTIFF and to its
#              own default output (goal: <= 0.5 x), against decoding the
#              input once (<= 2 x), and against one pass of the shading rule
#              over the same pixels (<= 1.1 x); at most 300 MB
#   mosaic     a VRT of 4 x 4 one-arc-second tiles (3601 x 3601 Int16 each):
#              its time and peak memory (<= 300 MB)
#   warped     fractal terrain in one-arc-second cells, mapped in UTM (its
#              cells enlarged and warped), against gdaldem hillshade of the
#              input and of GDAL's cubic warp of it, and that warp
#
# Then bench/map-seams.py measures the seams and the correlation with the
# rule on the elevations themselves, on both maps.
#
# The terrain is the sample's, stretched over 0 ... 3000 m and enlarged, with
# a fine periodic noise of about 10 m added, so that the cells differ as a
# real DEM's do and compress as such.
#
# One pass of the shading rule is what a run without tiles must do at least:
# decode the input once, shade every map pixel once (relief's own shading,
# in one raster, from raster_bench), and encode the map once in the same
# kind of file (gdal_translate of the map to a COG, itself decoded on the
# way). Its time is the sum of the three.
#
# The decode floor reads the whole input through GDAL, two rows of tiles at
# a time into one buffer, with GDAL_NUM_THREADS=3 and a block cache of
# 128 MB: every tile decoded once on three threads, and nothing written or
# kept, in bounded memory as a map must be made. gdalinfo -checksum would
# add its arithmetic (on 20000 x 20000 Float32 it takes longer with threads
# than without, 9.6 s against 7.4 s), and gdal_translate -of MEM a fresh
# copy of the whole input (4.2 s, 2.9 GB).
#
# Then, on fractal terrain that packs as a real float DEM does (1.3 to 1.4
# times in DEFLATE, 256 x 256 tiles), at 4000, 8000 and 20000 cells a side:
# raster_map relief, gdaldem hillshade to its default output and to tiled
# DEFLATE, the decode floor (bench/map_read decode on three threads) and the
# same COG encode of the map (DEFLATE with the predictor at level 1, as the
# writer makes it), taken in turn round after round (the ranges show what
# the machine's other work did to them); then relief and gdaldem's tiled
# DEFLATE (its default, and the map's own) on one core, in CPU seconds. GROWTH=1 adds the growth curve:
# raster_map's time and peak memory from 1 to 3200 megapixels (its inputs
# take 12 GB, the largest map's run a minute).
#
# Usage: bench/map-run.sh [BUILD_DIR]   (default build/default)
# Settings: RUNS (default 3), CORES (default 0-2), LARGE=0 to skip the
# 20000 x 20000 inputs, SEAMS=0 to skip the seam measure, FRACTAL=0 to skip
# the fractal terrain, WARPED=0 to skip the warped map, GROWTH=1 for the
# growth curve. Needs gdal-bin and
# python3-gdal; makes its inputs in a scratch folder.
set -euo pipefail
default_runs=3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/timing.sh"
python=/usr/bin/python3

tool=$build/tools/raster_map
[[ -x $tool ]] || tool=$build/raster_map
map_tool_found=1
[[ -x $tool ]] || {
    echo "map-run: no raster_map in $build/tools or $build; timing its peers alone" >&2
    map_tool_found=0
}
command -v gdaldem >/dev/null || { echo "map-run: gdaldem is missing (apt-get install gdal-bin)" >&2; exit 1; }
$python -c 'from osgeo import gdal' 2>/dev/null ||
    { echo "map-run: $python has no GDAL (apt-get install python3-gdal)" >&2; exit 1; }
bench=$build/bench/raster_bench
[[ -x $bench ]] || echo "map-run: no $bench (build with libbenchmark-dev); no one-pass floor" >&2

seconds() { awk '{ print $1 }' <<<"$1"; }
megabytes() { awk '{ print $2 }' <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The seconds one pass of relief's shading takes over `pixels` pixels: the
# best of raster_bench's passes over a 20000 x 20000 raster, on one core, in
# proportion to the pixels.
shading_pass() {  # pixels
    [[ -x $bench ]] || { echo 0; return; }
    taskset -c "${cores%%[-,]*}" "$bench" --benchmark_filter='^BM_shade_relief_pass/' \
        --benchmark_format=json --benchmark_repetitions="$runs" 2>/dev/null |
        $python -c '
import json, sys
report = json.load(sys.stdin)
runs = [b for b in report["benchmarks"] if b.get("run_type") == "iteration"]
best = min(b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]] / b["pixels"] for b in runs)
print(best * float(sys.argv[1]))' "$1"
}

# A periodic noise of about 10 m, 1000 x 1000 cells, and a VRT that tiles
# it over `size` x `size` cells.
make_noise() {  # size
    [[ -f noise.tif ]] || $python - <<'EOF'
import numpy
from osgeo import gdal
side = 1000
random = numpy.random.default_rng(11).standard_normal((side, side))
frequencies = numpy.hypot(*numpy.meshgrid(numpy.fft.fftfreq(side), numpy.fft.fftfreq(side)))
# Detail at every wavelength, the longer the stronger (an amplitude of one
# over the frequency, as ground has), none longer than the tile or shorter
# than two cells.
frequencies[0, 0] = 1.0
spectrum = numpy.fft.fft2(random) / frequencies * (frequencies < 0.5)
spectrum[0, 0] = 0
noise = numpy.real(numpy.fft.ifft2(spectrum))
noise *= 10 / noise.std()
out = gdal.GetDriverByName("GTiff").Create("noise.tif", side, side, 1, gdal.GDT_Float32)
out.GetRasterBand(1).WriteArray(noise.astype(numpy.float32))
out = None
EOF
    awk -v size="$1" 'BEGIN {
        printf "<VRTDataset rasterXSize=\"%d\" rasterYSize=\"%d\">\n <VRTRasterBand dataType=\"Float32\" band=\"1\">\n", size, size
        for (y = 0; y < size; y += 1000) for (x = 0; x < size; x += 1000)
            printf "  <SimpleSource><SourceFilename relativeToVRT=\"1\">noise.tif</SourceFilename><SourceBand>1</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"1000\" ySize=\"1000\"/><DstRect xOff=\"%d\" yOff=\"%d\" xSize=\"1000\" ySize=\"1000\"/></SimpleSource>\n", x, y
        print " </VRTRasterBand>\n</VRTDataset>"
    }' >"noise-$1.vrt"
}

# The sample enlarged to `size` x `size` cells over 0 ... 3000 m, with the
# noise added, as a VRT with the georeferencing given.
noisy_terrain() {  # size output.vrt gdal_translate-georeferencing...
    local size=$1 output=$2
    shift 2
    gdal_translate -q -of VRT -ot Float32 -scale 10 245 0 3000 -outsize "$size" "$size" -r bilinear "$@" \
        base.raw "smooth-$size.vrt"
    make_noise "$size"
    gdal_translate -q -of VRT "smooth-$size.vrt" "$output"
    $python - "$output" "smooth-$size.vrt" "noise-$size.vrt" <<'EOF'
import sys
output, smooth, noise = sys.argv[1:]
text = open(output).read()
head, band = text.split("<VRTRasterBand", 1)
band_start, rest = band.split(">", 1)
sources = "".join(
    f'<SimpleSource><SourceFilename relativeToVRT="1">{name}</SourceFilename><SourceBand>1</SourceBand></SimpleSource>'
    for name in (smooth, noise))
tail = rest[rest.index("</VRTRasterBand>"):]
open(output, "w").write(head + '<VRTRasterBand' + band_start.replace('band="1"', 'band="1" subClass="VRTDerivedRasterBand"')
                        + "><PixelFunctionType>sum</PixelFunctionType>" + sources + tail)
EOF
}

"$build/tools/raster_terrain" base.raw
printf 'ENVI\nsamples = 735\nlines = 927\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n' >base.hdr

decode_floor() {  # input
    GDAL_NUM_THREADS=3 GDAL_CACHEMAX=128 $python - "$1" <<'EOF'
import sys
from osgeo import gdal
gdal.UseExceptions()
dataset = gdal.Open(sys.argv[1])
band = dataset.GetRasterBand(1)
rows = band.GetBlockSize()[1] * 2
buffer = bytearray(band.XSize * rows * 4)
for row in range(0, band.YSize, rows):
    count = min(rows, band.YSize - row)
    band.ReadRaster(0, row, band.XSize, count, buf_type=gdal.GDT_Float32, buf_obj=memoryview(buffer)[:band.XSize * count * 4])
EOF
}

# The step, scale and side the map's report states, for the seam measure.
report_of() {  # map-arguments...
    "$tool" relief "$@" 2>/dev/null
}

seams() {  # map dem report
    [[ ${SEAMS:-1} != 0 ]] || return 0
    $python "$here/map-seams.py" "$1" "$2" --report "$3" | sed 's/^/    /'
}

if [[ ${LARGE:-1} != 0 ]]; then
    noisy_terrain 20000 projected.vrt -a_srs EPSG:32633 -a_ullr 300000 4600000 900000 4000000
    gdal_translate -q -co TILED=YES -co COMPRESS=DEFLATE -co BIGTIFF=YES -co NUM_THREADS=ALL_CPUS \
        projected.vrt projected.tif
    rm -f smooth-20000.vrt noise-20000.vrt projected.vrt
    echo "20000 x 20000 Float32 UTM, tiled DEFLATE ($(du -m projected.tif | cut -f1) MB), on cores $cores:"
    decode_floor projected.tif  # once, to fail here rather than be timed failing
    decode=$(measure bash -c "$(declare -f decode_floor); python=$python; decode_floor projected.tif")
    shade_tiled=$(measure env GDAL_NUM_THREADS=3 gdaldem hillshade -q -co TILED=YES -co COMPRESS=DEFLATE \
        -co NUM_THREADS=3 -co BIGTIFF=YES projected.tif hillshade.tif)
    shade_plain=$(measure env GDAL_NUM_THREADS=3 gdaldem hillshade -q projected.tif hillshade-plain.tif)
    rm -f hillshade.tif hillshade-plain.tif
    printf '  decode floor (3 threads)               %6.2f s %5d MB\n' "$(seconds "$decode")" "$(megabytes "$decode")"
    printf '  gdaldem hillshade, tiled DEFLATE       %6.2f s %5d MB\n' "$(seconds "$shade_tiled")" "$(megabytes "$shade_tiled")"
    printf '  gdaldem hillshade, its default GTiff   %6.2f s %5d MB\n' "$(seconds "$shade_plain")" "$(megabytes "$shade_plain")"
    if ((map_tool_found)); then
        ours=$(measure "$tool" relief --quiet projected.tif map.tif)
        report_of projected.tif report-map.tif >report.txt
        encode=$(measure env GDAL_NUM_THREADS=3 gdal_translate -q -of COG -co COMPRESS=DEFLATE -co NUM_THREADS=3 \
            -co BIGTIFF=IF_SAFER map.tif map-again.tif)
        shading=$(shading_pass "$(gdalinfo map.tif | awk -F '[ ,]+' '/^Size is/ { print $3 * $4 }')")
        pass=$(awk -v d="$(seconds "$decode")" -v s="$shading" -v e="$(seconds "$encode")" 'BEGIN { print d + s + e }')
        printf '  raster_map relief                      %6.2f s %5d MB (goal <= 300 MB)\n' \
            "$(seconds "$ours")" "$(megabytes "$ours")"
        printf '  one pass: decode %.2f s + shading %.2f s + encode %.2f s = %.2f s\n' \
            "$(seconds "$decode")" "$shading" "$(seconds "$encode")" "$pass"
        printf '  raster_map / gdaldem (tiled DEFLATE)   %6s x (goal <= 0.5 x); / its default output %s x\n' \
            "$(ratio "$(seconds "$ours")" "$(seconds "$shade_tiled")")" "$(ratio "$(seconds "$ours")" "$(seconds "$shade_plain")")"
        printf '  raster_map / decode floor              %6s x (goal <= 2 x)\n' "$(ratio "$(seconds "$ours")" "$(seconds "$decode")")"
        printf '  raster_map / one pass                  %6s x (goal <= 1.1 x)\n' "$(ratio "$(seconds "$ours")" "$pass")"
        seams map.tif projected.tif report.txt
        rm -f map.tif report-map.tif map-again.tif
    fi
    rm -f projected.tif
fi

# Sixteen one-arc-second tiles, 12 ... 16 E, 36 ... 40 N, each 3601 x 3601
# cells with the edge cells shared with its neighbours, as they are sold.
noisy_terrain 14401 mosaic-ground.vrt -a_srs EPSG:4326 -a_ullr 11.99986111 40.00013889 16.00013889 35.99986111
for ((row = 0; row < 4; row++)); do
    for ((column = 0; column < 4; column++)); do
        name=$(printf 'N%02dE%03d.tif' $((39 - row)) $((12 + column)))
        gdal_translate -q -ot Int16 -srcwin $((3600 * column)) $((3600 * row)) 3601 3601 -co TILED=YES \
            -co COMPRESS=DEFLATE mosaic-ground.vrt "$name"
    done
done
gdalbuildvrt -q mosaic.vrt N*E*.tif
rm -f mosaic-ground.vrt smooth-14401.vrt noise-14401.vrt
echo "VRT of 4 x 4 one-arc-second tiles, 3601 x 3601 Int16 each, on cores $cores:"
if ((map_tool_found)); then
    ours=$(measure "$tool" relief --quiet mosaic.vrt map.tif)
    report_of mosaic.vrt report-map.tif >report.txt
    printf '  raster_map relief                      %6.2f s %5d MB (goal <= 300 MB)\n' \
        "$(seconds "$ours")" "$(megabytes "$ours")"
    seams map.tif mosaic.vrt report.txt
fi

# Fractal terrain, `size` cells a side, 10 m UTM cells, Float32 in tiled
# DEFLATE: long wavelengths over the whole map and a finer detail tiled over
# it, with an amplitude of one over the frequency as ground has, kept to
# 1/256 m, so that it packs as real float DEMs do (1.3 to 1.4 times). With
# `geographic`, the same cells are one arc-second ones from 14 E, 46 N.
fractal() {  # size output [geographic]
    $python - "$1" "$2" "${3:-}" <<'EOF'
import sys
import numpy
from osgeo import gdal, osr
size, out, geographic = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "geographic"
def periodic(side, beta, seed):
    white = numpy.random.default_rng(seed).standard_normal((side, side))
    frequencies = numpy.hypot(*numpy.meshgrid(numpy.fft.fftfreq(side), numpy.fft.fftfreq(side)))
    frequencies[0, 0] = 1.0
    spectrum = numpy.fft.fft2(white) / frequencies ** beta
    spectrum[0, 0] = 0
    noise = numpy.real(numpy.fft.ifft2(spectrum)).astype(numpy.float32)
    return noise / noise.std()
base_side = 1024
base = periodic(base_side, 1.2, 1) * 600 + 1500
detail = periodic(2048, 1.0, 2) * 6
srs = osr.SpatialReference()
srs.ImportFromEPSG(4326 if geographic else 32633)
dataset = gdal.GetDriverByName("GTiff").Create(out, size, size, 1, gdal.GDT_Float32,
    ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE", "NUM_THREADS=2", "BIGTIFF=IF_SAFER"])
dataset.SetGeoTransform([14, 1 / 3600, 0, 46, 0, -1 / 3600] if geographic else [500000, 10, 0, 5200000, 0, -10])
dataset.SetProjection(srs.ExportToWkt())
band = dataset.GetRasterBand(1)
xs = numpy.arange(size) * (base_side / size)
x0 = numpy.floor(xs).astype(int)
fx = (xs - x0).astype(numpy.float32)
for top in range(0, size, 512):
    rows = min(512, size - top)
    ys = numpy.arange(top, top + rows) * (base_side / size)
    y0 = numpy.floor(ys).astype(int)
    fy = (ys - y0).astype(numpy.float32)[:, None]
    at = lambda r, c: base[r % base_side][:, c % base_side]
    smooth = (at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx) * (1 - fy) + (at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx) * fy
    fine = detail[numpy.arange(top, top + rows) % 2048][:, numpy.arange(size) % 2048]
    band.WriteArray((numpy.round((smooth + fine) * 256) / 256).astype(numpy.float32), 0, top)
dataset = None
EOF
}

# The ratio the input packs by: its cells' bytes over the file's.
packing() {  # input size
    awk -v size="$2" -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.2f", size * size * 4 / bytes }'
}

# The wall time, user and system seconds and peak memory (KB) of a command
# pinned to `cores`.
timed() {  # cores command...
    local pinned=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o time.txt taskset -c "$pinned" "$@" >/dev/null 2>&1
    tail -1 time.txt
}

# The lowest, the median and the highest of the numbers on standard input.
spread() {
    sort -n | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

if [[ ${FRACTAL:-1} != 0 ]] && ((map_tool_found)); then
    reader=$build/bench/map_read
    sizes="4000 8000"
    [[ ${LARGE:-1} == 0 ]] || sizes+=" 20000"
    names=(relief gdaldem-default gdaldem-deflate decode encode)
    for size in $sizes; do
        fractal "$size" fractal.tif
        echo "fractal terrain, $size x $size Float32 UTM, tiled DEFLATE, packed $(packing fractal.tif "$size") times," \
            "on cores $cores, $runs rounds (lowest, median, highest):"
        "$tool" relief --quiet fractal.tif map.tif
        commands=("$tool relief --quiet fractal.tif map-$size.tif"
            "env GDAL_NUM_THREADS=3 gdaldem hillshade -q fractal.tif shade-plain.tif"
            "env GDAL_NUM_THREADS=3 gdaldem hillshade -q -co TILED=YES -co COMPRESS=DEFLATE -co NUM_THREADS=3 -co BIGTIFF=YES fractal.tif shade.tif"
            "$reader decode fractal.tif 3"
            "env GDAL_NUM_THREADS=3 gdal_translate -q -of COG -co COMPRESS=DEFLATE -co PREDICTOR=2 -co LEVEL=1 -co NUM_THREADS=3 -co BLOCKSIZE=512 -co BIGTIFF=IF_SAFER map.tif map-again.tif")
        walls=("" "" "" "" "")
        relief_peak=0
        for ((round = 0; round < runs; round++)); do
            for k in "${!names[@]}"; do
                # shellcheck disable=SC2086
                read -r wall _ _ peak <<<"$(timed "$cores" ${commands[k]})"
                walls[k]+="$wall "
                ((k == 0 && peak > relief_peak)) && relief_peak=$peak
            done
        done
        medians=()
        for k in "${!names[@]}"; do
            read -r low middle high <<<"$(tr ' ' '\n' <<<"${walls[k]}" | grep . | spread)"
            medians+=("$middle")
            printf '  %-16s %6.2f s  (%.2f ... %.2f)\n' "${names[k]}" "$middle" "$low" "$high"
        done
        floor=$(awk -v d="${medians[3]}" -v e="${medians[4]}" 'BEGIN { print d + e }')
        printf '  relief / gdaldem default %s x (goal <= 0.5), / its tiled DEFLATE %s x, / (decode + encode) %s x (goal <= 1.1); peak %d MB\n' \
            "$(ratio "${medians[0]}" "${medians[1]}")" "$(ratio "${medians[0]}" "${medians[2]}")" \
            "$(ratio "${medians[0]}" "$floor")" $((relief_peak / 1024))
        read -r _ user system _ <<<"$(timed "${cores%%[-,]*}" "$tool" relief --quiet fractal.tif "map-$size.tif")"
        ours=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
        read -r _ user system _ <<<"$(timed "${cores%%[-,]*}" gdaldem hillshade -q -co TILED=YES -co COMPRESS=DEFLATE \
            -co BIGTIFF=YES fractal.tif shade.tif)"
        theirs=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
        # The map's own DEFLATE: the predictor and level 1.
        read -r _ user system _ <<<"$(timed "${cores%%[-,]*}" gdaldem hillshade -q -co TILED=YES -co COMPRESS=DEFLATE \
            -co PREDICTOR=2 -co ZLEVEL=1 -co BIGTIFF=YES fractal.tif shade.tif)"
        same=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
        printf '  one core: relief %.2f CPU-s; gdaldem tiled DEFLATE %.2f CPU-s: %s x, with the map'"'"'s DEFLATE (predictor, level 1) %.2f CPU-s: %s x (goal <= 1)\n' \
            "$ours" "$theirs" "$(ratio "$ours" "$theirs")" "$same" "$(ratio "$ours" "$same")"
        rm -f fractal.tif map.tif "map-$size.tif" map-again.tif shade.tif shade-plain.tif
    done
fi

# A geographic input, mapped in UTM: its cells of one arc-second, 21.8 m
# across and 30.9 m down at its centre (45.1 N), enlarged twice and warped to square
# pixels of the finer side (a 6515 x 9083 map, 59 MP, from 6400 x 6400
# cells). Its peers: gdaldem hillshade of the input itself (degrees taken
# for 111120 m) and of GDAL's cubic warp to the same grid, and that warp.
if [[ ${WARPED:-1} != 0 ]] && ((map_tool_found)); then
    fractal 6400 geographic.tif geographic
    echo "fractal terrain, 6400 x 6400 one-arc-second Float32 cells, tiled DEFLATE, mapped in UTM, on cores $cores," \
        "$runs rounds (lowest, median, highest):"
    warp="gdalwarp -q -overwrite -multi -wo NUM_THREADS=3 -t_srs EPSG:32633 -tr 21.8 21.8 -r cubic -ot Float32"
    warp+=" -co TILED=YES -co COMPRESS=DEFLATE geographic.tif warped.tif"
    # shellcheck disable=SC2086
    env GDAL_NUM_THREADS=3 $warp
    names=(relief gdaldem-input gdalwarp-cubic gdaldem-warped)
    commands=("$tool relief --quiet geographic.tif map.tif"
        "env GDAL_NUM_THREADS=3 gdaldem hillshade -q -s 111120 geographic.tif shade.tif"
        "env GDAL_NUM_THREADS=3 $warp"
        "env GDAL_NUM_THREADS=3 gdaldem hillshade -q warped.tif shade.tif")
    walls=("" "" "" "")
    cpus=("" "" "" "")
    relief_peak=0
    for ((round = 0; round < runs; round++)); do
        for k in "${!names[@]}"; do
            # shellcheck disable=SC2086
            read -r wall user system peak <<<"$(timed "$cores" ${commands[k]})"
            walls[k]+="$wall "
            cpus[k]+="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') "
            ((k == 0 && peak > relief_peak)) && relief_peak=$peak
        done
    done
    for k in "${!names[@]}"; do
        read -r low middle high <<<"$(tr ' ' '\n' <<<"${walls[k]}" | grep . | spread)"
        read -r cpu_low cpu_middle cpu_high <<<"$(tr ' ' '\n' <<<"${cpus[k]}" | grep . | spread)"
        printf '  %-16s %6.2f s  (%.2f ... %.2f), CPU %.2f s (%.2f ... %.2f)\n' "${names[k]}" "$middle" "$low" "$high" \
            "$cpu_middle" "$cpu_low" "$cpu_high"
    done
    printf '  relief peak %d MB (goal <= 300 MB)\n' $((relief_peak / 1024))
    rm -f geographic.tif warped.tif map.tif shade.tif
fi

if [[ ${GROWTH:-0} != 0 ]] && ((map_tool_found)); then
    echo "growth: raster_map relief on fractal terrain, one run each, on cores $cores:"
    for size in 1000 4000 8000 20000 40000 56568; do
        fractal "$size" fractal.tif
        read -r wall _ _ peak <<<"$(timed "$cores" "$tool" relief --quiet fractal.tif map.tif)"
        printf '  %6d MP  packed %s times  %8.2f s  %5d MB\n' $((size * size / 1000000)) \
            "$(packing fractal.tif "$size")" "$wall" $((peak / 1024))
        rm -f fractal.tif map.tif
    done
fi
