/*
 * Answers questions about a kind of map by looking up its row in the table of kinds, with
 * `byte_tiles` choosing between a row's two sets of file suffixes and ruling out a depth. The
 * remaining functions work out a tile's pixels and bytes.
 */
#include "map/kind.hpp"

namespace map {

const KindRow& row_of(MapKind kind) noexcept
{
    for (const KindRow& row : kinds) {
        if (row.kind == kind) {
            return row;
        }
    }
    return kinds[0];  // every kind has its row, which the table test checks
}

TileShape tile_of(MapKind kind, bool byte_tiles, double depth) noexcept
{
    return takes_depth(kind, byte_tiles) ? anaglyph_shape(depth / 2) : row_of(kind).tile;
}

bool takes_depth(MapKind kind, bool byte_tiles) noexcept { return row_of(kind).tile_for_depth && !byte_tiles; }

bool looks_beyond_part(MapKind kind, bool byte_tiles) noexcept { return takes_depth(kind, byte_tiles); }

const std::array<std::string_view, 2>& kept_of(MapKind kind, bool byte_tiles) noexcept
{
    return byte_tiles ? row_of(kind).byte_tiles_kept : row_of(kind).kept;
}

std::string_view made_of(MapKind kind, bool byte_tiles) noexcept
{
    return byte_tiles ? row_of(kind).byte_tiles_made : row_of(kind).made;
}

std::optional<MapKind> kind_named(std::string_view name) noexcept
{
    for (const KindRow& row : kinds) {
        if (row.name == name) {
            return row.kind;
        }
    }
    return std::nullopt;
}

PixelBox raster_with_ring(const Tile& tile, MapKind kind) noexcept
{
    // With a ring of 1, a raster at column 0 and 256 wide gives a box from column -1, 258 wide: it
    // is not clipped to the map here.
    const int ring = row_of(kind).ring;
    return {tile.raster.column - ring, tile.raster.row - ring, tile.raster.width + 2 * ring,
            tile.raster.height + 2 * ring};
}

std::size_t part_bytes(const Tile& tile) noexcept
{
    // Each side is widened first, so that the product is not formed in int.
    return std::size_t(tile.part.width) * std::size_t(tile.part.height);
}

}  // namespace map
