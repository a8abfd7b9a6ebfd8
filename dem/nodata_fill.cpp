#include "dem/nodata_fill.hpp"

#include "dem/grid_walks.hpp"
#include "dem/membrane.hpp"
#include "dem/thin_plate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dem {
namespace {

// Which cells without data are voids and which the outside: each hole,
// four-connected, by whether it touches the frame's edge.
struct Holes {
    std::vector<std::uint8_t> voids;
    std::vector<std::uint8_t> outside;
    FilledCells count;
};

Holes classify_holes(GridView<const double> grid)
{
    const std::span<const double> values = grid.values;
    const int width = grid.width;
    const int height = grid.height;
    Holes holes{std::vector<std::uint8_t>(values.size(), 0), std::vector<std::uint8_t>(values.size(), 0), {}};
    std::vector<std::uint8_t> seen(values.size(), 0);
    std::vector<std::size_t> hole;
    std::vector<std::size_t> pending;
    const auto take = [&](std::size_t i) {
        if (seen[i] != 0 || !std::isnan(values[i])) {
            return false;
        }
        seen[i] = 1;
        return true;
    };
    for (std::size_t start = 0; start < values.size(); ++start) {
        if (!take(start)) {
            continue;
        }
        hole.clear();
        bool reaches_the_edge = false;
        flood_fill(start, width, height, pending, take, [&](std::size_t i) {
            hole.push_back(i);
            const int x = static_cast<int>(i % std::size_t(width));
            const int y = static_cast<int>(i / std::size_t(width));
            reaches_the_edge |= x == 0 || y == 0 || x == width - 1 || y == height - 1;
        });
        std::vector<std::uint8_t>& kind = reaches_the_edge ? holes.outside : holes.voids;
        for (const std::size_t i : hole) {
            kind[i] = 1;
        }
        (reaches_the_edge ? holes.count.outside : holes.count.voids) += hole.size();
    }
    return holes;
}

// Voids within the two rings of cells that the thin plate reads of each
// other are bent together: a group is a connected part of the voids grown
// by two cells, and its box holds its voids.
constexpr int rings = 2;

struct Box {
    int xmin, ymin, xmax, ymax;  // inclusive
};

struct VoidGroups {
    std::vector<std::int32_t> group_of;  // of each cell, -1 outside every group
    std::vector<Box> boxes;
};

std::vector<std::uint8_t> grown_by_the_rings(const std::vector<std::uint8_t>& voids, int width, int height)
{
    std::vector<std::uint8_t> grown(voids.size(), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (voids[std::size_t(y) * std::size_t(width) + std::size_t(x)] == 0) {
                continue;
            }
            for (int gy = std::max(y - rings, 0); gy <= std::min(y + rings, height - 1); ++gy) {
                for (int gx = std::max(x - rings, 0); gx <= std::min(x + rings, width - 1); ++gx) {
                    grown[std::size_t(gy) * std::size_t(width) + std::size_t(gx)] = 1;
                }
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
        const auto group = static_cast<std::int32_t>(groups.boxes.size());
        const auto take = [&](std::size_t i) {
            if (grown[i] == 0 || groups.group_of[i] >= 0) {
                return false;
            }
            groups.group_of[i] = group;
            return true;
        };
        take(start);
        Box box{width, height, -1, -1};
        flood_fill(start, width, height, pending, take, [&](std::size_t i) {
            if (voids[i] != 0) {
                const int x = static_cast<int>(i % std::size_t(width));
                const int y = static_cast<int>(i / std::size_t(width));
                box = {std::min(box.xmin, x), std::min(box.ymin, y), std::max(box.xmax, x), std::max(box.ymax, y)};
            }
        });
        groups.boxes.push_back(box);
    }
    return groups;
}

// The thin plate over one group's voids, in a frame around its box that
// holds the two rings of ground it reads, and one cell more.
void fill_group_in_its_frame(GridView<double> grid, const std::vector<std::uint8_t>& voids, const VoidGroups& groups,
                             std::size_t group)
{
    const int width = grid.width;
    const int height = grid.height;
    const Box& box = groups.boxes[group];
    const int margin = rings + 1;
    const int x0 = std::max(box.xmin - margin, 0);
    const int y0 = std::max(box.ymin - margin, 0);
    const int x1 = std::min(box.xmax + margin, width - 1);
    const int y1 = std::min(box.ymax + margin, height - 1);
    const int frame_width = x1 - x0 + 1;
    const int frame_height = y1 - y0 + 1;
    std::vector<double> frame(std::size_t(frame_width) * std::size_t(frame_height));
    std::vector<std::uint8_t> unknown(frame.size());
    const auto for_each_frame_cell = [&](auto visit) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                visit(std::size_t(y) * std::size_t(width) + std::size_t(x),
                      std::size_t(y - y0) * std::size_t(frame_width) + std::size_t(x - x0));
            }
        }
    };
    for_each_frame_cell([&](std::size_t i, std::size_t f) {
        frame[f] = grid.values[i];
        unknown[f] = voids[i] != 0 && groups.group_of[i] == static_cast<std::int32_t>(group) ? 1 : 0;
    });
    settle_thin_plate({frame, frame_width, frame_height}, unknown);
    for_each_frame_cell([&](std::size_t i, std::size_t f) {
        if (unknown[f] != 0) {
            grid.values[i] = frame[f];
        }
    });
}

}  // namespace

FilledCells fill_nodata(GridView<double> grid, std::optional<double> outside_level,
                        const std::function<void(double)>& progress)
{
    const std::span<double> values = grid.values;
    const auto tell = [&progress](double done) {
        if (progress) {
            progress(done);
        }
    };
    const Holes holes = classify_holes(grid);
    if (holes.count.outside > 0) {
        if (outside_level) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (holes.outside[i] != 0) {
                    values[i] = *outside_level;
                }
            }
        } else {
            fill_membrane(grid, holes.outside);
        }
    }
    // Each group of voids is bent in a frame of its own.
    // The share of the work done is taken as the share of the holes' cells
    // filled, each group of voids counted as an equal part of them.
    const double cells = double(holes.count.outside + holes.count.voids);
    const double outside_share = cells > 0 ? double(holes.count.outside) / cells : 1.0;
    tell(outside_share);
    const VoidGroups groups = group_voids(holes.voids, grid.width, grid.height);
    for (std::size_t group = 0; group < groups.boxes.size(); ++group) {
        fill_group_in_its_frame(grid, holes.voids, groups, group);
        tell(outside_share + (1 - outside_share) * double(group + 1) / double(groups.boxes.size()));
    }
    tell(1.0);
    return holes.count;
}

}  // namespace dem
