// The pieces of no data, and their joining across the tiles.
#include "map/holes.hpp"

#include <algorithm>
#include <numeric>

#include "dem/grid_walks.hpp"

namespace map {

// Labels the connected pixels without data in each tile's part and works out which of those pieces
// reach the map's edge through the pieces of other tiles. OutsideJoin::add() keeps only the labels
// along a part's four sides and, where tiles look beyond their parts, those lent to neighbours.
// outside() then numbers the pieces across the map, joins them in a union-find with one extra
// element for the map's edge, and answers per tile. outside_pixels() and mark_neighbour_outside()
// turn those answers back into pixels by labelling the same data again, so they depend on
// pieces_of() giving the same labels for the same input.
PartPieces pieces_of(const std::vector<std::uint8_t>& data, int width, int height)
{
    // A part full of data gives empty labels, not a vector of -1, so callers must test for that
    // before they index labels.
    if (std::find(data.begin(), data.end(), 0) == data.end()) {
        return {};
    }
    // The -1 serves twice: it stands for data in the result and, during the scan, for a pixel
    // without data that no fill has reached yet.
    PartPieces pieces{std::vector<int>(data.size(), -1), 0};
    std::vector<std::size_t> pending;
    for (std::size_t start = 0; start < data.size(); ++start) {
        if (data[start] != 0 || pieces.labels[start] >= 0) {
            continue;
        }
        // Labels are dense and rise with the scan, so the first pixel of piece 0 comes before that
        // of piece 1, and so on; add() relies on this order to find first pixels in one pass.
        const int label = pieces.count++;
        pieces.labels[start] = label;
        const auto take = [&](std::size_t i) {
            if (data[i] != 0 || pieces.labels[i] >= 0) {
                return false;
            }
            pieces.labels[i] = label;
            return true;
        };
        dem::flood_fill(start, width, height, pending, take, [](std::size_t) {});
    }
    return pieces;
}

namespace {

// The pixels that two boxes share; none where its width or height is not
// positive.
PixelBox overlap(const PixelBox& a, const PixelBox& b) noexcept
{
    // Boxes that lie apart give a negative size: columns 0 to 9 against a box at column 12 of
    // width 5 give column 12 and width 10 - 12 = -2. Callers have to check before using the box.
    const int column = std::max(a.column, b.column);
    const int row = std::max(a.row, b.row);
    return {column, row, std::min(a.column + a.width, b.column + b.width) - column,
            std::min(a.row + a.height, b.row + b.height) - row};
}

// The indices of the tiles around `tile`, in the tiles' order. Tiles lie
// row after row, each row as long, and a raster reaches past its part by
// less than a part's width, so that only these take a part of it.
std::vector<std::size_t> neighbours_of(const std::vector<Tile>& tiles, const Tile& tile)
{
    const int across = tiles.empty() ? 0 : tiles.back().tile_column + 1;
    std::vector<std::size_t> neighbours;
    for (int row = tile.tile_row - 1; row <= tile.tile_row + 1; ++row) {
        for (int column = tile.tile_column - 1; column <= tile.tile_column + 1; ++column) {
            // For row or column -1 the index wraps round as an unsigned number, which is harmless
            // because the test below refuses negatives before the index is used.
            const std::size_t i = std::size_t(row) * std::size_t(across) + std::size_t(column);
            // The bound on the column keeps a tile at the right end from taking the first tile of
            // the next row, and the bound on i ends the last row. With 3 tiles across and 3 down,
            // the middle tile 4 gets 0, 1, 2, 3, 5, 6, 7, 8.
            if (row >= 0 && column >= 0 && column < across && i < tiles.size() &&
                (row != tile.tile_row || column != tile.tile_column)) {
                neighbours.push_back(i);
            }
        }
    }
    return neighbours;
}

// The pieces of no data in `inner`, a box inside `outer` of whose pixels
// `has_data(i)` tells.
template <class HasData>
PartPieces pieces_within(const PixelBox& outer, const PixelBox& inner, HasData has_data)
{
    std::vector<std::uint8_t> data;
    data.reserve(std::size_t(inner.width) * std::size_t(inner.height));
    for (int y = inner.row; y < inner.row + inner.height; ++y) {
        // has_data() is asked by index into the outer box, not the inner one. With outer at column
        // 10, row 20 and 100 wide, map pixel (12, 21) is index 1 * 100 + 2 = 102.
        const std::size_t line = std::size_t(y - outer.row) * std::size_t(outer.width);
        for (int x = inner.column; x < inner.column + inner.width; ++x) {
            data.push_back(static_cast<std::uint8_t>(has_data(line + std::size_t(x - outer.column))));
        }
    }
    return pieces_of(data, inner.width, inner.height);
}

// The pieces of no data joined into sets where they touch, across the
// tiles' sides: a union-find, its paths halved as it goes.
class PieceSets {
public:
    explicit PieceSets(int count) : parent_(static_cast<std::size_t>(count)) { std::iota(parent_.begin(), parent_.end(), 0); }

    int root(int piece)
    {
        while (parent_[std::size_t(piece)] != piece) {
            // Each step points the piece at its grandparent and moves there. In the chain 3, 2, 1,
            // 0, root(3) sets the parent of 3 to 1, goes to 1, and ends at 0, so the next search
            // is shorter.
            piece = parent_[std::size_t(piece)] = parent_[std::size_t(parent_[std::size_t(piece)])];
        }
        return piece;
    }

    // Roots are linked, not the pieces themselves, so whole sets merge; joining two pieces of one
    // set changes nothing.
    void join(int a, int b) { parent_[std::size_t(root(a))] = root(b); }

    // The labels along one tile's side with those of the side it meets, a
    // pixel to a pixel; a label below 0 is data.
    void join_across(int first_here, const std::vector<int>& here, int first_there, const std::vector<int>& there)
    {
        // Both sides must be equally long, since only the length of `here` is checked; an empty
        // `here`, from a part all of data, joins nothing.
        for (std::size_t i = 0; i < here.size(); ++i) {
            if (here[i] >= 0 && there[i] >= 0) {
                join(first_here + here[i], first_there + there[i]);
            }
        }
    }

private:
    std::vector<int> parent_;
};

}  // namespace

std::vector<NeighbourBox> neighbour_boxes(const std::vector<Tile>& tiles, const Tile& tile)
{
    std::vector<NeighbourBox> boxes;
    for (const std::size_t i : neighbours_of(tiles, tile)) {
        // The raster of this tile is held against the part of the other. add() builds the same box
        // from the lender's side, and the two must stay alike for the lent pieces to match.
        const PixelBox box = overlap(tile.raster, tiles[i].part);
        if (box.width > 0 && box.height > 0) {
            boxes.push_back({i, box});
        }
    }
    return boxes;
}

// Only a reference to `tiles` is kept, so the vector must outlive this object and keep its order.
OutsideJoin::OutsideJoin(const std::vector<Tile>& tiles, int map_width, int map_height, bool beyond_parts)
    : tiles_(tiles), map_width_(map_width), map_height_(map_height), beyond_parts_(beyond_parts),
      edges_(tiles.size())
{
}

void OutsideJoin::add(std::size_t index, const PartPieces& pieces)
{
    const PixelBox& part = tiles_[index].part;
    Edges& edges = edges_[index];
    edges.count = pieces.count;
    // Tells a tile whose part is all of data, with a count of 0, from one never given, which
    // pieces_outside() passes over.
    edges.added = true;
    if (pieces.labels.empty()) {
        return;  // a part all of data has no pieces at its sides, nor lends any: a few bytes a tile kept, not 13 kB
    }
    const auto at = [&](int x, int y) {
        return pieces.labels[std::size_t(y) * std::size_t(part.width) + std::size_t(x)];
    };
    // The sides are appended to, so a tile is to be added once. Corner pixels go into two sides,
    // as they may touch a neighbour on either.
    for (int x = 0; x < part.width; ++x) {
        edges.top.push_back(at(x, 0));
        edges.bottom.push_back(at(x, part.height - 1));
    }
    for (int y = 0; y < part.height; ++y) {
        edges.left.push_back(at(0, y));
        edges.right.push_back(at(part.width - 1, y));
    }
    if (!beyond_parts_) {
        return;
    }
    for (const std::size_t neighbour : neighbours_of(tiles_, tiles_[index])) {
        const PixelBox box = overlap(tiles_[neighbour].raster, part);
        if (box.width < 1 || box.height < 1) {
            continue;
        }
        // The box is labelled afresh on its own, so one piece of the part that enters the box in
        // two places becomes two lent pieces, both carrying the same label of the part.
        const PartPieces lent = pieces_within(part, box, [&](std::size_t i) { return pieces.labels[i] < 0; });
        // Each piece's first pixel, met in the order of its label.
        Lent& mine = edges.lent.emplace_back(Lent{neighbour, {}});
        // The number of labels found so far is also the next lent label to look for. A box all of
        // data has a count of 0, so the loop ends before its empty labels are read.
        for (int y = 0; y < box.height && int(mine.labels.size()) < lent.count; ++y) {
            for (int x = 0; x < box.width; ++x) {
                if (lent.labels[std::size_t(y) * std::size_t(box.width) + std::size_t(x)] == int(mine.labels.size())) {
                    mine.labels.push_back(at(box.column - part.column + x, box.row - part.row + y));
                }
            }
        }
    }
}

std::vector<std::uint8_t> OutsideJoin::pieces_outside(const std::vector<int>& first_pieces, int pieces) const
{
    const std::vector<Edges>& edges = edges_;
    // The tile's index comes from its address within edges_, so the argument must be a reference
    // to an element there, never a copy.
    const auto first_piece = [&](const Edges& tile) { return first_pieces[std::size_t(&tile - edges.data())]; };
    const int map_edge = pieces;
    // Elements 0 to pieces - 1 are the pieces, and the last one, numbered `pieces`, stands for the
    // map's edge.
    PieceSets sets(pieces + 1);
    const auto join_side = [&](const Edges& tile, const std::vector<int>& side) {
        for (const int label : side) {
            if (label >= 0) {
                sets.join(first_piece(tile) + label, map_edge);
            }
        }
    };
    // Tiles lie row after row, each row as long.
    const int across = tiles_.empty() ? 0 : tiles_.back().tile_column + 1;
    const auto tile_at = [&](int row, int column) -> const Edges* {
        const std::size_t i = std::size_t(row) * std::size_t(across) + std::size_t(column);
        // Only the tile to the right or below is asked for, so row and column are not negative
        // here; a row past the last fails the test on i.
        return column < across && i < edges.size() && edges[i].added ? &edges[i] : nullptr;
    };
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const Tile& tile = tiles_[i];
        const Edges& here = edges[i];
        if (!here.added) {
            continue;
        }
        // Parts at the map's edge begin at row or column 1 and end one pixel short of its far
        // side: in a map 100 high, pieces on row 1 or row 98 count as reaching the edge.
        if (tile.part.row == 1) {
            join_side(here, here.top);
        }
        if (tile.part.column == 1) {
            join_side(here, here.left);
        }
        if (tile.part.row + tile.part.height == map_height_ - 1) {
            join_side(here, here.bottom);
        }
        if (tile.part.column + tile.part.width == map_width_ - 1) {
            join_side(here, here.right);
        }
        // A side without labels is a part all of data.
        if (const Edges* right = tile_at(tile.tile_row, tile.tile_column + 1); right != nullptr && !right->left.empty()) {
            sets.join_across(first_piece(here), here.right, first_piece(*right), right->left);
        }
        if (const Edges* below = tile_at(tile.tile_row + 1, tile.tile_column); below != nullptr && !below->top.empty()) {
            sets.join_across(first_piece(here), here.bottom, first_piece(*below), below->top);
        }
    }
    std::vector<std::uint8_t> outside(static_cast<std::size_t>(pieces));
    for (int piece = 0; piece < pieces; ++piece) {
        outside[std::size_t(piece)] = static_cast<std::uint8_t>(sets.root(piece) == sets.root(map_edge));
    }
    return outside;
}

std::vector<std::vector<std::uint8_t>> OutsideJoin::outside() const
{
    // Every piece numbered across the map, one more for the map's edge.
    std::vector<int> first_pieces(edges_.size());
    int pieces = 0;
    for (std::size_t i = 0; i < edges_.size(); ++i) {
        // A running sum: counts of 2, 0 and 3 give first pieces 0, 2 and 2, with 5 pieces in all.
        // A tile not added counts 0 and gets an empty answer.
        first_pieces[i] = pieces;
        pieces += edges_[i].count;
    }
    const std::vector<std::uint8_t> piece_outside = pieces_outside(first_pieces, pieces);
    std::vector<std::vector<std::uint8_t>> outside(edges_.size());
    for (std::size_t i = 0; i < edges_.size(); ++i) {
        const auto first = piece_outside.begin() + first_pieces[i];
        outside[i].assign(first, first + edges_[i].count);
        if (!beyond_parts_) {
            continue;
        }
        // Lent answers follow the tile's own in the order of neighbour_boxes(), which
        // mark_neighbour_outside() walks again to find them. A neighbour all of data lent nothing
        // and adds no entries.
        for (const NeighbourBox& box : neighbour_boxes(tiles_, tiles_[i])) {
            const std::vector<Lent>& lent = edges_[box.neighbour].lent;
            const auto mine = std::find_if(lent.begin(), lent.end(), [&](const Lent& one) { return one.neighbour == i; });
            for (const int label : mine != lent.end() ? mine->labels : std::vector<int>{}) {
                outside[i].push_back(piece_outside[std::size_t(first_pieces[box.neighbour] + label)]);
            }
        }
    }
    return outside;
}

std::vector<std::uint8_t> outside_pixels(const PartPieces& pieces, const std::vector<std::uint8_t>& outside)
{
    std::vector<std::uint8_t> pixels(pieces.labels.size(), 0);  // none for a part all of data
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int label = pieces.labels[i];
        // Data stays 0, and so does a label past the end of `outside`: labels -1, 0, 1 with
        // `outside` holding a single 1 give 0, 1, 0.
        pixels[i] = label >= 0 && std::size_t(label) < outside.size() ? outside[std::size_t(label)] : 0;
    }
    return pixels;
}

void mark_neighbour_outside(std::vector<std::uint8_t>& pixels, const std::vector<std::uint8_t>& data,
                            const PixelBox& box, const std::vector<Tile>& tiles, const Tile& tile,
                            const std::vector<std::uint8_t>& outside, int part_pieces)
{
    // Counts through `outside` box by box. With 2 pieces in the part and boxes of 1 and 3 pieces,
    // the first box reads entry 2 and the second entries 3 to 5.
    std::size_t first = std::size_t(part_pieces);
    for (const NeighbourBox& neighbour : neighbour_boxes(tiles, tile)) {
        const PixelBox& lent = neighbour.box;
        // The data in this box must agree with what the neighbour labelled in its part; a
        // differing number of pieces would shift the entries read for every later box.
        const PartPieces pieces = pieces_within(box, lent, [&](std::size_t i) { return data[i] != 0; });
        // Both ends are held to the size of `outside`, so a list that is too short gives a shorter
        // slice, whose missing pieces are marked 0.
        const std::vector<std::uint8_t> lent_outside(
            outside.begin() + std::ptrdiff_t(std::min(first, outside.size())),
            outside.begin() + std::ptrdiff_t(std::min(first + std::size_t(pieces.count), outside.size())));
        const std::vector<std::uint8_t> marks = outside_pixels(pieces, lent_outside);
        // The copy replaces what `pixels` held in the box, zeros included. A box all of data has
        // no marks and leaves its pixels as they were.
        for (int y = 0; !marks.empty() && y < lent.height; ++y) {
            std::copy_n(marks.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(lent.width)), lent.width,
                        pixels.begin() + std::ptrdiff_t(std::size_t(lent.row - box.row + y) * std::size_t(box.width) +
                                                        std::size_t(lent.column - box.column)));
        }
        first += std::size_t(pieces.count);
    }
}

}  // namespace map
