#!/usr/bin/env bash
# Makes the pages' pictures, small, from a run of ./demo.sh: the sample
# terrain, its relief and anaglyph (the README's), the table of what each
# light answer looks like (docs/programs.md), the anaglyph of a real photo
# pair (python3-skimage's stereo pair, misaligned as a hand-held camera
# would, as the recipes test it) and a real DEM's maps (docs/tools.md).
# Their sizes keep all of them within 300 KB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/demo.sh" >/dev/null
build=$root/build/demo
work=$root/demo-output/work
cd "$work"
"$build/tools/raster_preview" dem dem.raw "$root/docs/dem.png" 200
"$build/tools/raster_preview" relief shaded.raw "$root/docs/relief.png" 200
"$build/tools/raster_preview" anaglyph anaglyph "$root/docs/anaglyph.png" 200
for answers in "t 10" "t -10" "r -10"; do
    read -r side scale <<<"$answers"
    printf 'dem.raw light.raw %s %s\n' "$side" "$scale" | "$build/relief" >/dev/null
    "$build/tools/raster_preview" relief light.raw "$root/docs/light-$side$scale.png" 112
done
pair=/usr/lib/python3/dist-packages/skimage/data
convert $pair/motorcycle_left.png -resize 250% -quality 92 photo-left.jpg
convert $pair/motorcycle_right.png -resize 250% -virtual-pixel edge -distort SRT '1.01 1' \
    -distort SRT '0,0 1 0 0,10' -quality 92 photo-right.jpg
"$build/tools/raster_views" photos photo-left.jpg photo-right.jpg
cp left.raw per.out && "$build/anaglyph_init" && cp right.raw per.out && "$build/anaglyph_merge"
"$build/tools/raster_preview" anaglyph anaglyph "$root/docs/photo-anaglyph.png" 192
if [[ -x $build/tools/raster_map ]]; then
    # A real DEM, the USGS one that matplotlib ships, as a GeoTIFF of its
    # own place, mapped whole in pixels of 125 m (its cells make 74.5 m).
    /usr/bin/python3 - <<'PYTHON'
import numpy as np
from osgeo import gdal, osr
d = np.load('/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz')
z = d['elevation'].astype(np.int16)
ds = gdal.GetDriverByName('GTiff').Create('jacksboro.tif', z.shape[1], z.shape[0], 1, gdal.GDT_Int16)
ds.SetGeoTransform([float(d['xmin']), float(d['dx']), 0, float(d['ymin']), 0, -float(d['dy'])])
reference = osr.SpatialReference()
reference.ImportFromEPSG(4326)
ds.SetProjection(reference.ExportToWkt())
ds.GetRasterBand(1).WriteArray(z)
PYTHON
    "$build/tools/raster_map" relief jacksboro.tif "$root/docs/map-relief.png" --pixel 125 --quiet
    "$build/tools/raster_map" anaglyph jacksboro.tif "$root/docs/map-anaglyph.png" --pixel 125 --quiet
    rm -f "$root"/docs/map-*.pgw "$root"/docs/map-*.png.aux.xml
fi
wc -c "$root"/docs/*.png | tail -n 1
