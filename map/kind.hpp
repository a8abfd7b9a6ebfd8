// The kinds of map, and every decision that tells them apart, in one table:
// how a pixel's byte shows, the tile, the ground around it, the files a kept
// tile leaves and the script that makes its own output. Both kinds are a
// byte a pixel, 0 outside the data.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "map/tiling.hpp"

namespace map {

enum class MapKind {
    relief,    // the shade, nodata 0 (no shaded pixel is below 16)
    anaglyph,  // the fold's byte, red the high nibble and green the low, shown through a colour table; 0 outside
};

struct KindRow {
    MapKind kind;
    std::string_view name;  // on the command line and in the plan's lines
    TileShape tile;
    int ring;  // ground pixels read around the tile's raster, which its texture takes differences from
    // How the byte shows: the relief's is its grey, one field of 8 bits; the
    // anaglyph's is the fold's byte, red the high nibble and green the low,
    // through a colour table that gives every byte the colours of its two
    // levels (each level times 17, so that 15 is full) and 0, which the fold
    // never makes, to the outside, transparent.
    int field_bits;
    bool fold_colours;
    // The suffixes of a kept tile's two files (the first is the tile's
    // input: the relief's elevations, or with --byte-tiles its DEM) and of
    // the tile's own output that the script makes from them.
    std::array<std::string_view, 2> kept;
    std::string_view made;
    std::array<std::string_view, 2> byte_tiles_kept;
    std::string_view byte_tiles_made;
    std::string_view script;  // in the tiles' folder: the commands that make each tile's output
    // Whether the default road's tiles widen their margins for the depth
    // (the anaglyph's parallax); `tile` is the byte road's.
    bool tile_for_depth;
    // The fewest tiles a plan's line makes, so that its work is at least 20
    // times its start: a line starts in about 55 ms (the loader and GDAL's
    // libraries, its drivers, PROJ's database, the input opened and its
    // grid laid out), and then takes about 12 ms of a core a relief tile,
    // 25 ms an anaglyph's (docs/performance.md).
    std::size_t tiles_a_line;
};

inline constexpr std::array<KindRow, 2> kinds{{
    {MapKind::relief, "relief", relief_tile, 0, 8, false, {".f64", ".hdr"}, ".tif", {".raw", ".hdr"}, ".relief",
     "shade-tiles.sh", false, 96},
    {MapKind::anaglyph, "anaglyph", anaglyph_tile, 1, 4, true, {".left", ".right"}, ".anaglyph", {".left", ".right"},
     ".anaglyph", "fold-tiles.sh", true, 44},
}};

// The row of `kind`.
[[nodiscard]] const KindRow& row_of(MapKind kind) noexcept;

// The tiles of a map of `kind` on its road: the default road's anaglyph
// takes a margin for `depth` pixels of parallax.
[[nodiscard]] TileShape tile_of(MapKind kind, bool byte_tiles, double depth) noexcept;

// Whether the map of `kind` on its road has a depth (--depth, the
// anaglyph's parallax on its default road), for which its tiles widen.
[[nodiscard]] bool takes_depth(MapKind kind, bool byte_tiles) noexcept;

// Whether a tile's output on the map's road looks at ground beyond its part
// and must judge the outside there as the map does: the default road's
// anaglyph, whose views take their texture up to the parallax away and
// leave clean edges, the same tiles that widen for the depth.
[[nodiscard]] bool looks_beyond_part(MapKind kind, bool byte_tiles) noexcept;

// The suffixes of a kept tile's two files on the map's road.
[[nodiscard]] const std::array<std::string_view, 2>& kept_of(MapKind kind, bool byte_tiles) noexcept;

// The suffix of the output that the tiles' script makes from a kept tile's
// files on the map's road.
[[nodiscard]] std::string_view made_of(MapKind kind, bool byte_tiles) noexcept;

// The kind named `name` ("relief", "anaglyph"); none for another word.
[[nodiscard]] std::optional<MapKind> kind_named(std::string_view name) noexcept;

// The pixels of the map that a tile is made from: its raster, and the ring
// around it.
[[nodiscard]] PixelBox raster_with_ring(const Tile& tile, MapKind kind) noexcept;

// The bytes of a tile's part of the map, a byte a pixel.
[[nodiscard]] std::size_t part_bytes(const Tile& tile) noexcept;

}  // namespace map
