#!/usr/bin/env bash
# Runs one recipe of the user's pages (README.md and docs/*.md) exactly as
# it is printed there, on real-format files made here, and checks what it
# makes. The install recipe runs in a stand-in for the project root, whose
# build/demo is this build, with a scratch folder as the home.
#
# Usage: tests/recipes.sh NAME SOURCE_DIR BUILD_DIR
# A recipe is the first ```sh block after the line "<!-- recipe: NAME -->",
# which one page alone holds. Exits 77 (skipped) when GDAL or ImageMagick is
# missing.
set -euo pipefail

name=$1
source=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
for tool in gdal_translate gdalinfo convert identify; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install gdal-bin imagemagick)"; exit 77; }
done

marker="<!-- recipe: $name -->"
mapfile -t pages < <(grep -lxF -- "$marker" "$source/README.md" "$source"/docs/*.md || true)
((${#pages[@]} > 0)) || { echo "no recipe '$name' in README.md or docs/*.md" >&2; exit 1; }
((${#pages[@]} == 1)) || { echo "recipe '$name' is in ${#pages[@]} pages, not one: ${pages[*]}" >&2; exit 1; }
recipe=$(awk -v marker="$marker" '
    $0 == marker { found = 1; next }
    found && /^```sh/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' "${pages[0]}")
[[ -n $recipe ]] || { echo "no sh block after the recipe '$name' in ${pages[0]}" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$build:$build/tools:$PATH"

fail() { echo "recipe $name: $*" >&2; exit 1; }
size_is() { [[ $(wc -c <"$1") -eq $2 ]] || fail "$1 holds $(wc -c <"$1") bytes, not $2"; }
byte_at() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
envi_header() {
    printf 'ENVI\nsamples = %s\nlines = %s\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n' "$2" "$3" >"$1"
    printf 'data type = 1\ninterleave = bsq\nbyte order = 0\n' >>"$1"
}
# A georeferenced 16-bit GeoTIFF of 1470 x 1854 pixels, metres, whose lowest
# cells are nodata, made from the sample terrain.
make_geotiff() {
    raster_terrain base.raw
    envi_header base.hdr 735 927
    gdal_translate -q -of GTiff -ot Int16 -scale 10 245 -100 3000 -a_nodata -100 -a_srs EPSG:4326 \
        -a_ullr 7.0 47.4 8.0 46.2 -outsize 200% 200% -r bilinear base.raw "$1"
    rm base.raw base.hdr
}
# A real stereo pair as two JPEGs of 1853 x 1250, the right one turned,
# scaled and moved as a hand-held camera would.
make_photos() {
    local pair=/usr/lib/python3/dist-packages/skimage/data
    [[ -f $pair/motorcycle_left.png ]] || { echo "skipped: no stereo pair (apt-get install python3-skimage)"; exit 77; }
    if [[ $(raster_views photos - - 2>&1) == *"built without OpenCV"* ]]; then
        echo "skipped: raster_views was built without OpenCV (apt-get install libopencv-dev)"; exit 77
    fi
    convert $pair/motorcycle_left.png -resize 250% -quality 92 photo-left.jpg
    convert $pair/motorcycle_right.png -resize 250% -virtual-pixel edge -distort SRT '1.01 1' \
        -distort SRT '0,0 1 0 0,10' -quality 92 photo-right.jpg
}

case $name in
dem-from-gdal)
    [[ -x $build/tools/raster_dem ]] || { echo "skipped: raster_dem was not built (apt-get install libgdal-dev)"; exit 77; }
    make_geotiff terrain.tif
    ;;
maps-from-gdal | map-lit-from-azimuth)
    [[ -x $build/tools/raster_map ]] || { echo "skipped: raster_map was not built (apt-get install libgdal-dev)"; exit 77; }
    make_geotiff terrain.tif
    ;;
views-from-photos)
    make_photos
    ;;
own-data)
    [[ -x $build/tools/raster_map ]] || { echo "skipped: raster_dem and raster_map were not built (apt-get install libgdal-dev)"; exit 77; }
    make_geotiff terrain.tif
    make_photos
    ;;
pictures-from-results)
    make_geotiff terrain.tif
    # All of the data, warped: the corners of the frame lie outside it.
    if [[ -x $build/tools/raster_dem ]]; then
        raster_dem --quiet --whole terrain.tif dem.raw
        [[ -s dem.raw.msk ]] || fail "raster_dem wrote no mask for the outside"
    else
        gdal_translate -q -outsize 735 927 -r average -ot Byte -scale 0 3000 0 255 -a_nodata none -of ENVI terrain.tif dem.raw
    fi
    printf 'dem.raw shaded.raw b 20\n' | relief >/dev/null
    raster_views pair dem.raw
    cp left.raw per.out && anaglyph_init && cp right.raw per.out && anaglyph_merge
    ;;
dem-to-anaglyph)
    raster_terrain dem.raw
    ;;
install)
    mkdir build
    ln -s "$build" build/demo
    export HOME=$work/home
    ;;
*) fail "no fixture for it" ;;
esac

eval "$recipe"

case $name in
dem-from-gdal)
    size_is dem.raw 681345
    size_is shaded.raw 681345
    # An exact stretch: both ends reached, and the sharp summits by a handful
    # of cells only (the filled floor of the valleys is wide and flat).
    ends=$(od -An -v -tu1 -w1 dem.raw | awk '$1 == 0 { low++ } $1 == 255 { high++ } END { print low + 0, high + 0 }')
    read -r low high <<<"$ends"
    ((low >= 1 && high >= 1 && high <= 20)) || fail "dem.raw has $low cells at 0 and $high at 255"
    gdalinfo dem.raw | grep -q 'UTM zone 32N' || fail "dem.raw is not in the UTM zone of its place"
    pixel=$(gdalinfo dem.raw | sed -n 's/^Pixel Size = (\([0-9.]*\),-\([0-9.]*\))$/\1 \2/p')
    read -r x y <<<"$pixel"
    [[ -n $x && $x == "$y" ]] || fail "dem.raw has no square pixels: $pixel"
    # The relief is the one the report's last line makes, at the scale it suggests.
    [[ -n ${scale:-} ]] || fail "the recipe took no scale from the report"
    command=$(tail -n 1 dem-report.txt)
    [[ $command == "to shade it: "*" | relief >/dev/null" ]] || fail "the report's last line is no command: $command"
    eval "${command#to shade it: }"
    cmp -s shaded.raw dem-shaded.raw || fail "shaded.raw is not the relief of the report's last line"
    ;;
maps-from-gdal)
    # The whole of the data at its own detail, in UTM, on the same grid in
    # both maps; the relief's outside 0 and its ground shaded.
    gdalinfo relief-map.tif | grep -q 'UTM zone 32N' || fail "relief-map.tif is not in the UTM zone of its place"
    gdalinfo relief-map.tif | grep -q 'LAYOUT=COG' || fail "relief-map.tif is not cloud-optimised"
    [[ $(gdalinfo relief-map.tif | grep '^Size is') == "$(gdalinfo anaglyph-map.png | grep '^Size is')" ]] ||
        fail "the two maps are not of one size"
    [[ -s anaglyph-map.pgw ]] || fail "no world file for anaglyph-map.png"
    [[ $(identify -format '%[channels]' anaglyph-map.png) == "srgba" ]] || fail "anaglyph-map.png: $(identify anaglyph-map.png)"
    read -r columns rows <<<"$(gdalinfo relief-map.tif | sed -n 's/^Size is \([0-9]*\), \([0-9]*\)$/\1 \2/p')"
    ((columns > 1470 && rows > 1854)) || fail "relief-map.tif holds $columns x $rows pixels, coarser than the input"
    [[ $(gdallocationinfo -valonly relief-map.tif 0 0) == 0 ]] || fail "the map's corner is not outside"
    centre=$(gdallocationinfo -valonly relief-map.tif $((columns / 2)) $((rows / 2)))
    ((centre >= 16)) || fail "the map's centre is $centre, not shaded ground"
    ;;
own-data)
    size_is dem.raw 681345
    [[ -s dem.hdr ]] || fail "no header beside dem.raw"
    [[ -s anaglyph-map.pgw ]] || fail "no world file for anaglyph-map.png"
    [[ $(identify -format '%[channels]' anaglyph-map.png) == "srgba" ]] || fail "anaglyph-map.png: $(identify anaglyph-map.png)"
    size_is left.raw 1048576
    size_is right.raw 1048576
    ;;
map-lit-from-azimuth)
    # The whole data in UTM, its ground shaded by the light from the top left:
    # the same map as the side b's, but for the light.
    gdalinfo relief.tif | grep -q 'UTM zone 32N' || fail "relief.tif is not in the UTM zone of its place"
    read -r columns rows <<<"$(gdalinfo relief.tif | sed -n 's/^Size is \([0-9]*\), \([0-9]*\)$/\1 \2/p')"
    centre=$(gdallocationinfo -valonly relief.tif $((columns / 2)) $((rows / 2)))
    ((centre >= 16)) || fail "the map's centre is $centre, not shaded ground"
    raster_map relief terrain.tif side-b.tif --scale 4 --quiet
    [[ $(gdalinfo side-b.tif | grep '^Size is') == "$(gdalinfo relief.tif | grep '^Size is')" ]] ||
        fail "the map lit from 315 degrees is not on the grid of the one lit by side b"
    if cmp -s side-b.tif relief.tif; then fail "the light from 315 degrees shades as side b does"; fi
    ;;
views-from-photos)
    size_is left.raw 1048576
    size_is right.raw 1048576
    size_is anaglyph 1048576
    cmp -s per.out right.raw || fail "per.out is not the right view"
    for offset in 1000 300000 524800 1000000; do
        (($(byte_at anaglyph $offset) >> 4 == $(byte_at left.raw $offset) >> 4)) ||
            fail "the red of byte $offset is not the left view's"
    done
    [[ $(identify -format '%w %h %[channels]' anaglyph.png) == "1024 1024 srgb" ]] || fail "anaglyph.png: $(identify anaglyph.png)"
    ;;
pictures-from-results)
    [[ $(gdalinfo shaded.tif | grep Origin) == "$(gdalinfo dem.raw | grep Origin)" ]] || fail "shaded.tif lost its place"
    [[ -s shaded.wld ]] || fail "no world file for shaded.png"
    [[ $(identify -format '%w %h %[channels]' shaded.png) == "735 927 graya" ]] || fail "shaded.png: $(identify shaded.png)"
    if [[ -e dem.raw.msk ]]; then
        gdalinfo shaded.tif | grep -q 'Mask Flags: PER_DATASET' || fail "shaded.tif has no mask"
        # The corner is outside the data, the centre on the ground.
        [[ $(convert shaded.png -format '%[fx:p{0,0}.a] %[fx:p{367,463}.a]' info:) == "0 1" ]] ||
            fail "shaded.png does not show the outside transparent"
    fi
    [[ $(identify -format '%w %h %[channels]' shaded-plain.png) == "735 927 gray" ]] || fail "shaded-plain.png"
    [[ $(identify -format '%w %h %[channels]' anaglyph.png) == "1024 1024 srgb" ]] || fail "anaglyph.png: $(identify anaglyph.png)"
    ;;
install)
    for program in relief anaglyph_init anaglyph_merge raster_terrain raster_views; do
        [[ $(command -v $program) == "$HOME/.local/bin/$program" ]] || fail "$program is not on the PATH from ~/.local"
        [[ -f $HOME/.local/share/man/man1/$program.1.gz ]] || fail "no manual page for $program"
        if command -v file >/dev/null; then
            [[ $(file -b "$HOME/.local/bin/$program") == *", stripped"* ]] || fail "$program is not stripped"
        fi
    done
    # The installed README's pages and pictures are beside it (the licence
    # is in the copyright file).
    doc=$HOME/.local/share/doc/relief-anaglyph
    for link in $(grep -o '](docs/[^)#]*' "$doc/README.md" | cut -c3- | sort -u); do
        [[ -f $doc/$link ]] || fail "the installed README links $link, which is not installed beside it"
    done
    ;;
dem-to-anaglyph)
    size_is left.raw 1048576
    size_is right.raw 1048576
    size_is anaglyph 1048576
    [[ $(cksum <anaglyph) == "2674500843 1048576" ]] || fail "the anaglyph is not the sample's: $(cksum <anaglyph)"
    ;;
esac
echo "recipe $name: ok"
