#!/usr/bin/env bash
# Makes the README's pictures, small, from a run of ./demo.sh: the sample
# terrain, its relief and anaglyph, and the table of what each light answer
# looks like.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/demo.sh" >/dev/null
build=$root/build/demo
work=$root/demo-output/work
cd "$work"
"$build/tools/raster_preview" dem dem.raw "$root/docs/dem.png" 240
"$build/tools/raster_preview" relief shaded.raw "$root/docs/relief.png" 240
"$build/tools/raster_preview" anaglyph anaglyph "$root/docs/anaglyph.png" 240
for answers in "t 10" "t -10" "r -10"; do
    read -r side scale <<<"$answers"
    printf 'dem.raw light.raw %s %s\n' "$side" "$scale" | "$build/relief" >/dev/null
    "$build/tools/raster_preview" relief light.raw "$root/docs/light-$side$scale.png" 160
done
du -ch "$root"/docs/*.png | tail -1
