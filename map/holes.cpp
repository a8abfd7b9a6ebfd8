// The pieces of no data, and their joining across the tiles.
#include "map/holes.hpp"

#include <algorithm>
#include <numeric>

#include "dem/grid_walks.hpp"

namespace map {

PartPieces pieces_of(const std::vector<std::uint8_t>& data, int width, int height)
{
    if (std::find(data.begin(), data.end(), 0) == data.end()) {
        return {};
    }
    PartPieces pieces{std::vector<int>(data.size(), -1), 0};
    std::vector<std::size_t> pending;
    for (std::size_t start = 0; start < data.size(); ++start) {
        if (data[start] != 0 || pieces.labels[start] >= 0) {
            continue;
        }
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

OutsideJoin::OutsideJoin(const std::vector<Tile>& tiles, int map_width, int map_height)
    : tiles_(tiles), map_width_(map_width), map_height_(map_height), edges_(tiles.size())
{
}

void OutsideJoin::add(std::size_t index, const PartPieces& pieces)
{
    const PixelBox& part = tiles_[index].part;
    Edges& edges = edges_[index];
    edges.count = pieces.count;
    edges.added = true;
    const auto at = [&](int x, int y) {
        return pieces.labels.empty() ? -1 : pieces.labels[std::size_t(y) * std::size_t(part.width) + std::size_t(x)];
    };
    for (int x = 0; x < part.width; ++x) {
        edges.top.push_back(at(x, 0));
        edges.bottom.push_back(at(x, part.height - 1));
    }
    for (int y = 0; y < part.height; ++y) {
        edges.left.push_back(at(0, y));
        edges.right.push_back(at(part.width - 1, y));
    }
}

std::vector<std::vector<std::uint8_t>> OutsideJoin::outside() const
{
    // Every piece numbered across the map, one more for the map's edge.
    std::vector<Edges> edges = edges_;
    int pieces = 0;
    for (Edges& tile : edges) {
        tile.first_piece = pieces;
        pieces += tile.count;
    }
    const int map_edge = pieces;
    std::vector<int> parent(std::size_t(pieces) + 1);
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](int piece) {
        while (parent[std::size_t(piece)] != piece) {
            piece = parent[std::size_t(piece)] = parent[std::size_t(parent[std::size_t(piece)])];
        }
        return piece;
    };
    const auto join = [&](int a, int b) { parent[std::size_t(root(a))] = root(b); };
    const auto join_side = [&](const Edges& tile, const std::vector<int>& side) {
        for (const int label : side) {
            if (label >= 0) {
                join(tile.first_piece + label, map_edge);
            }
        }
    };
    // Tiles lie row after row, each row as long.
    const int across = tiles_.empty() ? 0 : tiles_.back().tile_column + 1;
    const auto tile_at = [&](int row, int column) -> const Edges* {
        const std::size_t i = std::size_t(row) * std::size_t(across) + std::size_t(column);
        return column < across && i < edges.size() && edges[i].added ? &edges[i] : nullptr;
    };
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const Tile& tile = tiles_[i];
        const Edges& here = edges[i];
        if (!here.added) {
            continue;
        }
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
        if (const Edges* right = tile_at(tile.tile_row, tile.tile_column + 1)) {
            for (std::size_t y = 0; y < here.right.size(); ++y) {
                if (here.right[y] >= 0 && right->left[y] >= 0) {
                    join(here.first_piece + here.right[y], right->first_piece + right->left[y]);
                }
            }
        }
        if (const Edges* below = tile_at(tile.tile_row + 1, tile.tile_column)) {
            for (std::size_t x = 0; x < here.bottom.size(); ++x) {
                if (here.bottom[x] >= 0 && below->top[x] >= 0) {
                    join(here.first_piece + here.bottom[x], below->first_piece + below->top[x]);
                }
            }
        }
    }
    std::vector<std::vector<std::uint8_t>> outside(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        for (int label = 0; label < edges[i].count; ++label) {
            outside[i].push_back(root(edges[i].first_piece + label) == root(map_edge) ? 1 : 0);
        }
    }
    return outside;
}

std::vector<std::uint8_t> outside_pixels(const PartPieces& pieces, const std::vector<std::uint8_t>& outside)
{
    std::vector<std::uint8_t> pixels(pieces.labels.size(), 0);  // none for a part all of data
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int label = pieces.labels[i];
        pixels[i] = label >= 0 && std::size_t(label) < outside.size() ? outside[std::size_t(label)] : 0;
    }
    return pixels;
}

}  // namespace map
