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

std::optional<MapKind> kind_named(std::string_view name) noexcept
{
    for (const KindRow& row : kinds) {
        if (row.name == name) {
            return row.kind;
        }
    }
    return std::nullopt;
}

PixelBox ground_box(const Tile& tile, MapKind kind) noexcept
{
    const int ring = row_of(kind).ring;
    return {tile.raster.column - ring, tile.raster.row - ring, tile.raster.width + 2 * ring,
            tile.raster.height + 2 * ring};
}

std::size_t part_bytes(const Tile& tile) noexcept
{
    return std::size_t(tile.part.width) * std::size_t(tile.part.height);
}

}  // namespace map
