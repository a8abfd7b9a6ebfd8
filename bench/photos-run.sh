#!/usr/bin/env bash
# Times raster_views photos on a pair of 12-megapixel JPEGs (4000 x 3000,
# with a camera's grain, the right one turned 1 degree, scaled 1 % and moved
# 10 pixels down) beside the ImageMagick recipe it replaced, which only
# crops and scales each photo on its own, in one run, pinned to the same
# cores, with the peak memory of each. Goal: <= 1.5 s on three cores. Then
# measures the finished views of that pair, at the default depth, at
# --depth 2% and at --depth full, against the road's goals, with
# photo_views_measure (the true disparity of python3-skimage's pair).
#
# Usage: bench/photos-run.sh [BUILD_DIR]   (default build/default)
# Settings: RUNS (default 5), CORES (default 0-2). Needs imagemagick and the
# stereo pair of python3-skimage; makes its inputs in a scratch folder.
set -euo pipefail
default_runs=5
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

tool=$build/tools/raster_views
pair=/usr/lib/python3/dist-packages/skimage/data
# Debian's own, whose numpy the pair's packages come with, as map-run.sh does.
python=/usr/bin/python3
[[ -x $tool ]] || { echo "photos-run: no $tool; build first" >&2; exit 1; }
command -v convert >/dev/null || { echo "photos-run: convert is missing (apt-get install imagemagick)" >&2; exit 1; }
[[ -f $pair/motorcycle_left.png ]] || { echo "photos-run: no stereo pair (apt-get install python3-skimage)" >&2; exit 1; }

grain=(-seed 7 -attenuate 0.4 +noise Gaussian)
convert "$pair/motorcycle_left.png" -filter Catrom -resize '4000x3000!' "${grain[@]}" -quality 92 left.jpg
convert "$pair/motorcycle_right.png" -filter Catrom -resize '4000x3000!' -virtual-pixel edge \
    -distort SRT '1.01 1' -distort SRT '0,0 1 0 0,10' "${grain[@]}" -quality 92 right.jpg

imagemagick_recipe() {
    for eye in left right; do
        convert $eye.jpg -colorspace Gray -resize 1024x1024^ -gravity center -extent 1024x1024 -depth 8 gray:$eye.raw
    done
}


export -f imagemagick_recipe
read -r ours ours_mb <<<"$(measure "$tool" photos left.jpg right.jpg)"
read -r theirs theirs_mb <<<"$(measure bash -c imagemagick_recipe)"
printf 'two 4000 x 3000 JPEGs (%s and %s bytes), on cores %s, median of %s runs\n' \
    "$(wc -c <left.jpg)" "$(wc -c <right.jpg)" "$cores" "$runs"
awk -v o="$ours" -v om="$ours_mb" -v t="$theirs" -v tm="$theirs_mb" 'BEGIN {
    printf "raster_views photos %5.2f s %5d MB (goal <= 1.5 s)   ImageMagick recipe %5.2f s %5d MB   %.2f x\n",
        o, om, t, tm, o / t
}'
"$tool" photos left.jpg right.jpg 2>&1 | grep -E '^(correction|vertical parallax)'

truth=$pair/motorcycle_disp.npz
"$python" -c "import numpy as np, sys; d = np.load(sys.argv[1])['arr_0'].astype('<f4');
d[~np.isfinite(d)] = np.nan; d.tofile('truth.f32'); print(d.shape[1], d.shape[0])" "$truth" >truth.size
read -r truth_width truth_height <truth.size
for depth in default 2% full; do
    options=()
    [[ $depth == default ]] || options=(--depth "$depth")
    "$tool" photos left.jpg right.jpg "${options[@]}" >report.txt 2>/dev/null
    printf '\n--depth %s: %s\n' "$depth" "$(grep '^depth: ' report.txt)"
    # The JPEGs are the pair enlarged to 4000 x 3000.
    "$build/bench/photo_views_measure" report.txt left.jpg truth.f32 "$truth_width" "$truth_height" \
        "$(awk -v w="$truth_width" 'BEGIN { print 4000 / w }')" "$(awk -v h="$truth_height" 'BEGIN { print 3000 / h }')"
done
