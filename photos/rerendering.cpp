#include "photos/rerendering.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "core/platform.hpp"
#include "core/thread_pool.hpp"

namespace photos {

namespace {

constexpr float unknown = std::numeric_limits<float>::quiet_NaN();

float farther_of(float before, float after)
{
    return std::isnan(before) ? after : std::isnan(after) ? before : std::fmin(before, after);
}

// Fills a row's runs of unknown disparity; false where the whole row is unknown.
bool fill_row(float* values, int width)
{
    bool known = false;
    int column = 0;
    while (column < width) {
        if (!std::isnan(values[column])) {
            known = true;
            ++column;
            continue;
        }
        const int start = column;
        while (column < width && std::isnan(values[column])) {
            ++column;
        }
        const float farther =
            farther_of(start > 0 ? values[start - 1] : unknown, column < width ? values[column] : unknown);
        for (int i = start; i < column; ++i) {
            values[i] = farther;
        }
    }
    return known;
}

}  // namespace

void fill_from_farther(std::span<float> disparity, int width, int height)
{
    std::vector<bool> known(static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        known[std::size_t(row)] = fill_row(disparity.data() + std::size_t(row) * std::size_t(width), width);
    }
    // A row with nothing known (a clear sky, a blank wall) takes, pixel by
    // pixel, the farther of the nearest known rows above and below it.
    const auto row_of = [&](int row) { return disparity.data() + std::size_t(row) * std::size_t(width); };
    for (int row = 0; row < height; ++row) {
        if (known[std::size_t(row)]) {
            continue;
        }
        int above = row - 1;
        while (above >= 0 && !known[std::size_t(above)]) {
            --above;
        }
        int below = row + 1;
        while (below < height && !known[std::size_t(below)]) {
            ++below;
        }
        for (int column = 0; column < width; ++column) {
            row_of(row)[column] = farther_of(above >= 0 ? row_of(above)[column] : unknown,
                                             below < height ? row_of(below)[column] : unknown);
        }
    }
}

namespace {

// The rays a pixel of unknown disparity looks along for known ones: the
// rows', the columns' and the diagonals' ways.
constexpr std::array<std::array<int, 2>, 8> rays{
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}};
// Pixels a ray goes before it gives up.
constexpr int longest_ray = 96;
// The first rays, along the row.
constexpr std::size_t rays_along_the_row = 2;
// The grey levels along a ray that weigh as much as a pixel of disparity
// nearer: what lies behind is what an unknown pixel shows most often. And
// the grey levels fewer that a ray off the row must cross, for a surface
// that slants, a floor, changes its disparity from row to row.
constexpr double greys_a_pixel_nearer = 4;
constexpr double greys_off_the_row = 32;

struct Candidate {
    float disparity;
    double crossed;  // the grey levels a ray stepped over to reach it
};

// The known pixel that a ray from (column, row) reaches first, and the sum
// of the grey steps it crosses on the way, which an edge makes large; none
// where the ray leaves the picture or goes too far.
std::optional<Candidate> along(std::span<const float> disparity, std::span<const std::uint8_t> guide, int width,
                               int height, int column, int row, std::array<int, 2> ray)
{
    double crossed = 0;
    std::size_t from = std::size_t(row) * std::size_t(width) + std::size_t(column);
    for (int step = 1; step <= longest_ray; ++step) {
        const int c = column + step * ray[0];
        const int r = row + step * ray[1];
        if (c < 0 || c >= width || r < 0 || r >= height) {
            return std::nullopt;
        }
        const std::size_t at = std::size_t(r) * std::size_t(width) + std::size_t(c);
        crossed += std::abs(int(guide[at]) - int(guide[from]));
        if (!std::isnan(disparity[at])) {
            return Candidate{disparity[at], crossed};
        }
        from = at;
    }
    return std::nullopt;
}

// The candidate that the fewest greys and the least nearness reach, a ray
// along the row preferred.
float surface_of(const std::array<std::optional<Candidate>, rays.size()>& found)
{
    float farthest = std::numeric_limits<float>::infinity();
    for (const std::optional<Candidate>& candidate : found) {
        farthest = candidate ? std::min(farthest, candidate->disparity) : farthest;
    }
    float surface = unknown;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t ray = 0; ray < rays.size(); ++ray) {
        if (!found[ray]) {
            continue;
        }
        const double cost = found[ray]->crossed + greys_a_pixel_nearer * (found[ray]->disparity - farthest) +
                            (ray < rays_along_the_row ? 0 : greys_off_the_row);
        if (cost < least) {
            least = cost;
            surface = found[ray]->disparity;
        }
    }
    return surface;
}

}  // namespace

void fill_along_edges(std::span<float> disparity, std::span<const std::uint8_t> guide, int width, int height)
{
    const std::vector<float> known(disparity.begin(), disparity.end());
    // Each row's pixels read only what was known, so rows go side by side.
    constexpr std::size_t rows_a_piece = 16;
    raster::ThreadPool pool(raster::platform::usable_processors());
    pool.in_pieces(std::size_t(height), rows_a_piece, [&](std::size_t first_row, std::size_t end_row) {
        for (int row = int(first_row); row < int(end_row); ++row) {
            for (int column = 0; column < width; ++column) {
                const std::size_t at = std::size_t(row) * std::size_t(width) + std::size_t(column);
                if (!std::isnan(known[at])) {
                    continue;
                }
                std::array<std::optional<Candidate>, rays.size()> found;
                for (std::size_t ray = 0; ray < rays.size(); ++ray) {
                    found[ray] = along(known, guide, width, height, column, row, rays[ray]);
                }
                disparity[at] = surface_of(found);
            }
        }
    });
    fill_from_farther(disparity, width, height);
}

namespace {

// Neighbouring left pixels that land further apart than this have an edge
// between them, with what the left view does not show in the gap.
constexpr double widest_stretch = 1.5;

struct Row {
    const std::uint8_t* left;
    const std::uint8_t* right;
    Remaking remaking;
    int first;  // the picture's columns [first, end)
    int end;
    std::vector<float> disparity;  // the made-again view's
    std::uint8_t* grey;
    std::uint8_t* seen;
    std::vector<float> nearness;  // the disparity of what each right pixel shows
};

// Where the left pixels `column` and the next land on the right view's row;
// `laid` false where they do not span it as one surface: folded behind a
// nearer one, or with an edge between them.
struct Segment {
    double from;
    double to;
    bool laid;
};

Segment segment_at(const Row& row, int column)
{
    const double from = column - double(row.disparity[std::size_t(column)]);
    const double to = column + 1 - double(row.disparity[std::size_t(column) + 1]);
    return {from, to, to > from && to - from <= widest_stretch};
}

// Lays the left pixels of a row's picture on the right view's row, each
// segment up to its end, and through it where no segment follows.
void lay(Row& row, int width)
{
    for (int column = row.first; column + 1 < row.end; ++column) {
        const Segment segment = segment_at(row, column);
        if (!segment.laid) {
            continue;
        }
        const bool followed = column + 2 < row.end && segment_at(row, column + 1).laid;
        const float from_nearness = row.disparity[std::size_t(column)];
        const float to_nearness = row.disparity[std::size_t(column) + 1];
        const double span = segment.to - segment.from;
        for (int at = int(std::ceil(segment.from)); at < segment.to || (!followed && at <= segment.to); ++at) {
            if (at < 0 || at >= width) {
                continue;
            }
            const double share = (at - segment.from) / span;
            const double nearness = from_nearness + share * (to_nearness - from_nearness);
            if (row.seen[at] != 0 && nearness <= row.nearness[std::size_t(at)]) {
                continue;
            }
            const double grey = row.left[column] + share * (row.left[column + 1] - row.left[column]);
            row.grey[at] = static_cast<std::uint8_t>(grey + 0.5);
            row.seen[at] = 1;
            row.nearness[std::size_t(at)] = float(nearness);
        }
    }
}

// A pixel of the farther side counts as its ground while it is no nearer
// than the side's edge by more than this.
constexpr float same_ground = 1;
// The farther side's pixels that set how much brighter the left view shows
// its ground than the right view does; the most of it that is levelled, in
// grey levels, for a few pixels of grain or a fine edge make much of it,
// and a level beyond which the right view shows another thing there.
constexpr int matched_pixels = 3;
constexpr double levelled_greys = 10;
constexpr double another_thing_greys = 40;

// The right view's grey at a fractional column of the row, or -1 outside
// the picture's columns.
double right_grey(const Row& row, double column)
{
    const int at = int(std::floor(column));
    if (at < row.first || at + 1 >= row.end) {
        return -1;
    }
    const double share = column - at;
    return row.right[at] + share * (row.right[at + 1] - row.right[at]);
}

// The right view's column of what the made-again view shows at `column`,
// at the made-again disparity `made`: the left view's column less the
// views' own disparity.
double right_column(const Row& row, int column, double made)
{
    return column + made - (made - row.remaking.shift) / row.remaking.fraction;
}

// Fills the gap between the laid pixels `before` and `after` from the
// farther side, whose ground the right view shows there: what comes out
// from behind a nearer edge is what the right eye saw of it, levelled to
// the left view's greys at the edge. Where the right view does not reach
// or shows another thing, the farther side is mirrored about its edge, so
// that the gap goes on with the ground's own texture rather than one grey
// drawn out into a streak;
// the mirror stops where that ground ends (a nearer surface, or nothing laid
// yet), and the rest repeats its last grey.
void fill_gap(Row& row, int width, int before, int after)
{
    const bool before_is_farther = row.nearness[std::size_t(before)] <= row.nearness[std::size_t(after)];
    const int edge = before_is_farther ? before : after;
    const int outwards = before_is_farther ? -1 : 1;
    const float ground = row.nearness[std::size_t(edge)];
    const auto on_ground = [&](int at) {
        return at >= 0 && at < width && row.seen[at] != 0 && row.nearness[std::size_t(at)] <= ground + same_ground;
    };
    double brighter = 0;
    int matched = 0;
    for (int at = edge; matched < matched_pixels && on_ground(at); at += outwards, ++matched) {
        const double right = right_grey(row, right_column(row, at, row.nearness[std::size_t(at)]));
        if (right < 0) {
            break;
        }
        brighter += row.grey[at] - right;
    }
    brighter = matched > 0 ? brighter / matched : 0;
    const bool right_shows_it = matched > 0 && std::abs(brighter) <= another_thing_greys;
    brighter = std::clamp(brighter, -levelled_greys, levelled_greys);
    int source = edge;
    bool mirrored = true;
    for (int away = 0; away < after - before - 1; ++away) {
        const int next = edge + outwards * away;
        mirrored = mirrored && on_ground(next);
        source = mirrored ? next : source;
        const int gap = before_is_farther ? before + 1 + away : after - 1 - away;
        const double right = right_shows_it ? right_grey(row, right_column(row, gap, ground)) : -1;
        row.grey[gap] =
            right < 0 ? row.grey[source] : static_cast<std::uint8_t>(std::clamp(right + brighter, 0.0, 255.0) + 0.5);
        row.nearness[std::size_t(gap)] = ground;
        row.seen[gap] = 1;
    }
}

// Every gap between laid pixels, each from its farther side.
void fill_gaps(Row& row, int width)
{
    int last_seen = -1;
    for (int at = 0; at < width; ++at) {
        if (row.seen[at] == 0) {
            continue;
        }
        if (last_seen >= 0 && at - last_seen > 1) {
            fill_gap(row, width, last_seen, at);
        }
        last_seen = at;
    }
}

}  // namespace

RenderedView right_view_from(const ViewPair& views, std::span<const float> disparity, int width, int height, int first,
                             int end, const Remaking& remaking)
{
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    RenderedView view{std::vector<std::uint8_t>(pixels, 0), std::vector<std::uint8_t>(pixels, 0)};
    Row row{nullptr, nullptr, remaking,
            first,   end,     std::vector<float>(std::size_t(width), 0),
            nullptr, nullptr, std::vector<float>(std::size_t(width), 0)};
    for (int r = 0; r < height; ++r) {
        const std::size_t start = std::size_t(r) * std::size_t(width);
        row.left = views.left.data() + start;
        row.right = views.right.data() + start;
        for (std::size_t c = 0; c < std::size_t(width); ++c) {
            row.disparity[c] = float(remaking.made(disparity[start + c]));
        }
        row.grey = view.grey.data() + start;
        row.seen = view.seen.data() + start;
        lay(row, width);
        fill_gaps(row, width);
    }
    return view;
}

}  // namespace photos
