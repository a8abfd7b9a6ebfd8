// The outside of a map's data, told from its voids across tiles: no data
// that reaches the map's edge through other pixels without data, however
// many tiles it crosses, is outside; the rest is a void, which is filled
// and shaded. A tile alone cannot tell a wide void that crosses its edge
// from the outside, so each labels the pieces of no data in its part, and
// the pieces that touch across the parts' edges are joined:
//
//     +---------+---------+
//     | . .     |     . . |    a piece at the map's edge is outside, and
//     | . (1)   |   (2) . |    so is every piece joined to it; a piece
//     +---------+---------+    joined only to voids stays a void
//     |     (3)=|=(4)     |
//     +---------+---------+
#pragma once

#include <cstdint>
#include <vector>

#include "map/tiling.hpp"

namespace map {

// The pieces of no data in a tile's part: each pixel's piece, four-
// connected, or -1 where it holds data, in the order a scan first meets
// them, so that every reading of the same part labels it alike.
struct PartPieces {
    std::vector<int> labels;  // part.width x part.height; none where all of it holds data
    int count = 0;
};

// `data` is 1 where a pixel of the part holds data.
[[nodiscard]] PartPieces pieces_of(const std::vector<std::uint8_t>& data, int width, int height);

// The boxes of `tile`'s raster that lie in its neighbours' parts (in map
// pixels), each with its neighbour's index in the map's `tiles`, in the
// tiles' order: where a tile whose output looks beyond its part (the
// anaglyph's views, which take their texture up to the parallax away)
// judges the outside by the map's, as the neighbour does.
struct NeighbourBox {
    std::size_t neighbour;
    PixelBox box;
};
[[nodiscard]] std::vector<NeighbourBox> neighbour_boxes(const std::vector<Tile>& tiles, const Tile& tile);

// Which pieces of every tile are outside, once every tile's pieces are
// known. Tiles are given by their index in the map's tiles. With
// `beyond_parts`, each tile's pieces are followed by those of each of its
// neighbour boxes in turn (pieces_of each box alone), which the neighbour
// tells from its own: a void wider than what a tile reads around its
// raster is then no outside to it.
class OutsideJoin {
public:
    OutsideJoin(const std::vector<Tile>& tiles, int map_width, int map_height, bool beyond_parts = false);

    // The pieces of tile `index`; any order of tiles, from one thread at a
    // time.
    void add(std::size_t index, const PartPieces& pieces);

    // For every tile, 1 for each of its pieces that is outside.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> outside() const;

private:
    // The pieces of a neighbour's box in this tile's part, each as this
    // tile's label of its first pixel.
    struct Lent {
        std::size_t neighbour;
        std::vector<int> labels;
    };
    struct Edges {
        int count = 0;
        std::vector<int> top, bottom, left, right;  // the labels along each side; none for a part all of data
        std::vector<Lent> lent;
        bool added = false;
    };

    // Whether each piece, numbered across the map from each tile's first
    // (`pieces` in all), is joined to the map's edge.
    [[nodiscard]] std::vector<std::uint8_t> pieces_outside(const std::vector<int>& first_pieces, int pieces) const;

    const std::vector<Tile>& tiles_;
    int map_width_;
    int map_height_;
    bool beyond_parts_;
    std::vector<Edges> edges_;
};

// The pixels of `pieces` that are outside by `outside` (one tile's part of
// OutsideJoin::outside()), 1 each.
[[nodiscard]] std::vector<std::uint8_t> outside_pixels(const PartPieces& pieces,
                                                       const std::vector<std::uint8_t>& outside);

// `pixels` (1 outside) marked in `tile`'s neighbour boxes as the map tells
// it: `data` (1 where a pixel holds data) and `pixels` cover `box` of map
// pixels, which holds the tile's raster; `outside` is the tile's part of
// OutsideJoin::outside() with `beyond_parts`, its part's `part_pieces`
// first.
void mark_neighbour_outside(std::vector<std::uint8_t>& pixels, const std::vector<std::uint8_t>& data,
                            const PixelBox& box, const std::vector<Tile>& tiles, const Tile& tile,
                            const std::vector<std::uint8_t>& outside, int part_pieces);

}  // namespace map
