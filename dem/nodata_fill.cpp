#include "dem/nodata_fill.hpp"

#include "dem/grid_walks.hpp"
#include "dem/membrane.hpp"
#include "dem/thin_plate.hpp"

#include "core/platform.hpp"
#include "core/thread_pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace dem {
namespace {

struct Box {
    int xmin, ymin, xmax, ymax;  // inclusive
};

// A piece of the fill: the cells of one hole of the outside or of one group
// of voids, filled in a frame around its box that holds the cells its
// equation reads, and one cell more. A piece reads no cell of another piece
// that may be filled beside it: those stand without data in its frame.
struct Piece {
    Box frame;
    std::size_t cells;
    bool outside;
    std::int32_t number;  // of its hole, or of its group of voids
};

Box frame_around(const Box& box, int margin, int width, int height)
{
    return {std::max(box.xmin - margin, 0), std::max(box.ymin - margin, 0), std::min(box.xmax + margin, width - 1),
            std::min(box.ymax + margin, height - 1)};
}

// Each hole, four-connected, numbered, and whether it reaches the frame's
// edge: a hole that does is a piece of the outside, and one that does not is
// a void.
struct Holes {
    std::vector<std::int32_t> hole_of;  // of each cell, -1 where it holds data
    std::vector<std::uint8_t> voids;
    std::vector<Piece> outside;  // a hole each
    FilledCells count;
};

Holes classify_holes(GridView<const double> grid)
{
    const std::span<const double> values = grid.values;
    const int width = grid.width;
    const int height = grid.height;
    Holes holes{std::vector<std::int32_t>(values.size(), -1), std::vector<std::uint8_t>(values.size(), 0), {}, {}};
    std::vector<std::size_t> hole;
    std::vector<std::size_t> pending;
    std::int32_t number = 0;
    const auto take = [&](std::size_t i) {
        if (!std::isnan(values[i]) || holes.hole_of[i] >= 0) {
            return false;
        }
        holes.hole_of[i] = number;
        return true;
    };
    for (std::size_t start = 0; start < values.size(); ++start) {
        if (!take(start)) {
            continue;
        }
        hole.clear();
        Box box{width, height, -1, -1};
        flood_fill(start, width, height, pending, take, [&](std::size_t i) {
            hole.push_back(i);
            const int x = static_cast<int>(i % std::size_t(width));
            const int y = static_cast<int>(i / std::size_t(width));
            box = {std::min(box.xmin, x), std::min(box.ymin, y), std::max(box.xmax, x), std::max(box.ymax, y)};
        });
        const bool reaches_the_edge = box.xmin == 0 || box.ymin == 0 || box.xmax == width - 1 || box.ymax == height - 1;
        if (reaches_the_edge) {
            holes.outside.push_back({frame_around(box, 1, width, height), hole.size(), true, number});
            holes.count.outside += hole.size();
        } else {
            for (const std::size_t i : hole) {
                holes.voids[i] = 1;
            }
            holes.count.voids += hole.size();
        }
        ++number;
    }
    return holes;
}

// Voids within the two rings of cells that the thin plate reads of each
// other are bent together: a group is a connected part of the voids grown
// by two cells, and its box holds its voids.
constexpr int rings = 2;

struct VoidGroups {
    std::vector<std::int32_t> group_of;  // of each cell, -1 outside every group
    std::vector<Piece> pieces;  // a group each
};

// The voids grown by the rings in a square, along the rows and then along
// the columns.
std::vector<std::uint8_t> grown_by_the_rings(const std::vector<std::uint8_t>& voids, int width, int height)
{
    std::vector<std::uint8_t> along_rows(voids.size(), 0);
    for (int y = 0; y < height; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            if (voids[row + std::size_t(x)] != 0) {
                for (int gx = std::max(x - rings, 0); gx <= std::min(x + rings, width - 1); ++gx) {
                    along_rows[row + std::size_t(gx)] = 1;
                }
            }
        }
    }
    std::vector<std::uint8_t> grown(voids.size(), 0);
    for (int y = 0; y < height; ++y) {
        for (int gy = std::max(y - rings, 0); gy <= std::min(y + rings, height - 1); ++gy) {
            const std::uint8_t* from = &along_rows[std::size_t(gy) * std::size_t(width)];
            std::uint8_t* to = &grown[std::size_t(y) * std::size_t(width)];
            for (int x = 0; x < width; ++x) {
                to[x] |= from[x];
            }
        }
    }
    return grown;
}

VoidGroups group_voids(const std::vector<std::uint8_t>& voids, int width, int height)
{
    const std::vector<std::uint8_t> grown = grown_by_the_rings(voids, width, height);
    VoidGroups groups{std::vector<std::int32_t>(voids.size(), -1), {}};
    std::vector<std::size_t> pending;
    for (std::size_t start = 0; start < voids.size(); ++start) {
        if (grown[start] == 0 || groups.group_of[start] >= 0) {
            continue;
        }
        const auto group = static_cast<std::int32_t>(groups.pieces.size());
        const auto take = [&](std::size_t i) {
            if (grown[i] == 0 || groups.group_of[i] >= 0) {
                return false;
            }
            groups.group_of[i] = group;
            return true;
        };
        take(start);
        Box box{width, height, -1, -1};
        std::size_t cells = 0;
        flood_fill(start, width, height, pending, take, [&](std::size_t i) {
            if (voids[i] != 0) {
                const int x = static_cast<int>(i % std::size_t(width));
                const int y = static_cast<int>(i / std::size_t(width));
                box = {std::min(box.xmin, x), std::min(box.ymin, y), std::max(box.xmax, x), std::max(box.ymax, y)};
                ++cells;
            }
        });
        groups.pieces.push_back({frame_around(box, rings + 1, width, height), cells, false, group});
    }
    return groups;
}

void fill_piece(GridView<double> grid, const Holes& holes, const VoidGroups& groups, const Piece& piece,
                std::size_t threads)
{
    const int width = grid.width;
    const Box& box = piece.frame;
    const int frame_width = box.xmax - box.xmin + 1;
    const int frame_height = box.ymax - box.ymin + 1;
    std::vector<double> frame(std::size_t(frame_width) * std::size_t(frame_height));
    std::vector<std::uint8_t> unknown(frame.size());
    const auto for_each_frame_cell = [&](auto visit) {
        for (int y = box.ymin; y <= box.ymax; ++y) {
            for (int x = box.xmin; x <= box.xmax; ++x) {
                visit(std::size_t(y) * std::size_t(width) + std::size_t(x),
                      std::size_t(y - box.ymin) * std::size_t(frame_width) + std::size_t(x - box.xmin));
            }
        }
    };
    const auto ours = [&](std::size_t i) {
        return piece.outside ? holes.hole_of[i] == piece.number
                             : holes.voids[i] != 0 && groups.group_of[i] == piece.number;
    };
    // The outside is filled before any void, so a void reads it as data.
    const auto filled_before = [&](std::size_t i) {
        return holes.hole_of[i] < 0 || (!piece.outside && holes.voids[i] == 0);
    };
    for_each_frame_cell([&](std::size_t i, std::size_t f) {
        unknown[f] = ours(i) ? 1 : 0;
        frame[f] = filled_before(i) ? grid.values[i] : std::numeric_limits<double>::quiet_NaN();
    });
    if (piece.outside) {
        fill_membrane({frame, frame_width, frame_height}, unknown);
    } else {
        settle_thin_plate({frame, frame_width, frame_height}, unknown, threads);
    }
    for_each_frame_cell([&](std::size_t i, std::size_t f) {
        if (unknown[f] != 0) {
            grid.values[i] = frame[f];
        }
    });
}

// Below this many cells in all, a fill is over sooner than threads start.
constexpr std::size_t cells_for_threads = 20000;

// work(k) for every piece k, the largest first, on `threads` threads; each
// piece writes its own cells only, so the result is the same on any number.
// `done(k)` hears of each finished piece, one at a time.
template <typename Work, typename Done>
void on_threads(const std::vector<Piece>& pieces, std::size_t threads, Work work, Done done)
{
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return pieces[a].cells > pieces[b].cells; });
    raster::ThreadPool pool(std::min(threads, order.size()));
    pool.share_out(
        order.size(), [] { return 0; },
        [&](int, std::size_t taken, const auto& finished) {
            work(order[taken]);
            finished(order[taken]);
        },
        done);
}

}  // namespace

FilledCells fill_nodata(GridView<double> grid, std::optional<double> outside_level,
                        const std::function<void(double)>& progress, unsigned threads)
{
    const std::span<double> values = grid.values;
    const auto tell = [&progress](double done) {
        if (progress) {
            progress(done);
        }
    };
    // Most grids hold data everywhere: those are done before the holes'
    // bookkeeping (a few milliseconds on the DEM) is made.
    if (std::none_of(values.begin(), values.end(), [](double value) { return std::isnan(value); })) {
        tell(1.0);
        return {};
    }
    const Holes holes = classify_holes(grid);
    if (outside_level) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (holes.hole_of[i] >= 0 && holes.voids[i] == 0) {
                values[i] = *outside_level;
            }
        }
    }
    const std::vector<Piece> no_pieces;
    const std::vector<Piece>& outside = outside_level ? no_pieces : holes.outside;
    // The outside's pieces ask nothing of the groups.
    const VoidGroups groups = holes.count.voids == 0 ? VoidGroups{} : group_voids(holes.voids, grid.width, grid.height);
    // The share of the work done is taken as the share of the holes' cells
    // filled.
    const double cells = double(holes.count.outside + holes.count.voids);
    double filled = outside_level ? double(holes.count.outside) : 0.0;
    const std::size_t workers = holes.count.outside + holes.count.voids < cells_for_threads
                                    ? 1
                                    : (threads > 0 ? threads : raster::platform::usable_processors());
    const auto finished = [&](const Piece& piece) {
        filled += double(piece.cells);
        tell(filled / cells);
    };
    on_threads(
        outside, workers, [&](std::size_t k) { fill_piece(grid, holes, groups, outside[k], 1); },
        [&](std::size_t k) { finished(outside[k]); });
    // A plate large enough to take threads takes them all, one plate after
    // another, and the others share them out a plate a thread.
    std::vector<Piece> small_voids;
    for (const Piece& piece : groups.pieces) {
        if (piece.cells >= plate_cells_for_threads) {
            fill_piece(grid, holes, groups, piece, workers);
            finished(piece);
        } else {
            small_voids.push_back(piece);
        }
    }
    on_threads(
        small_voids, workers, [&](std::size_t k) { fill_piece(grid, holes, groups, small_voids[k], 1); },
        [&](std::size_t k) { finished(small_voids[k]); });
    tell(1.0);
    return holes.count;
}

}  // namespace dem
