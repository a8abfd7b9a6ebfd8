#include "photos/rerendering.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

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
        const float farther = farther_of(start > 0 ? values[start - 1] : unknown, column < width ? values[column] : unknown);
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

// Neighbouring left pixels that land further apart than this have an edge
// between them, with what the left view does not show in the gap.
constexpr double widest_stretch = 1.5;

struct Row {
    const std::uint8_t* left;
    const float* disparity;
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
    const double from = column - double(row.disparity[column]);
    const double to = column + 1 - double(row.disparity[column + 1]);
    return {from, to, to > from && to - from <= widest_stretch};
}

// Lays the left pixels [first, end) of a row on the right view's row, each
// segment up to its end, and through it where no segment follows.
void lay(Row& row, int width, int first, int end)
{
    for (int column = first; column + 1 < end; ++column) {
        const Segment segment = segment_at(row, column);
        if (!segment.laid) {
            continue;
        }
        const bool followed = column + 2 < end && segment_at(row, column + 1).laid;
        const double span = segment.to - segment.from;
        for (int at = int(std::ceil(segment.from)); at < segment.to || (!followed && at <= segment.to); ++at) {
            if (at < 0 || at >= width) {
                continue;
            }
            const double share = (at - segment.from) / span;
            const double nearness = row.disparity[column] + share * (row.disparity[column + 1] - row.disparity[column]);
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

// Fills the gap between the laid pixels `before` and `after` with the
// farther side mirrored about its edge, so that what comes out from behind
// a nearer edge goes on with the ground's own texture, as the rows above and
// below do, rather than one grey drawn out into a streak. The mirror stops
// where that ground ends (a nearer surface, or nothing laid yet), and the
// rest repeats its last grey.
void fill_gap(Row& row, int width, int before, int after)
{
    const bool before_is_farther = row.nearness[std::size_t(before)] <= row.nearness[std::size_t(after)];
    const int edge = before_is_farther ? before : after;
    const int outwards = before_is_farther ? -1 : 1;
    const float ground = row.nearness[std::size_t(edge)];
    int source = edge;
    bool mirrored = true;
    for (int away = 0; away < after - before - 1; ++away) {
        const int next = edge + outwards * away;
        mirrored = mirrored && next >= 0 && next < width && row.seen[next] != 0 &&
                   row.nearness[std::size_t(next)] <= ground + same_ground;
        source = mirrored ? next : source;
        const int gap = before_is_farther ? before + 1 + away : after - 1 - away;
        row.grey[gap] = row.grey[source];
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

RenderedView right_view_from(std::span<const std::uint8_t> left, std::span<const float> disparity, int width,
                             int height, int first, int end)
{
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    RenderedView view{std::vector<std::uint8_t>(pixels, 0), std::vector<std::uint8_t>(pixels, 0)};
    Row row{nullptr, nullptr, nullptr, nullptr, std::vector<float>(std::size_t(width), 0)};
    for (int r = 0; r < height; ++r) {
        const std::size_t start = std::size_t(r) * std::size_t(width);
        row.left = left.data() + start;
        row.disparity = disparity.data() + start;
        row.grey = view.grey.data() + start;
        row.seen = view.seen.data() + start;
        lay(row, width, first, end);
        fill_gaps(row, width);
    }
    return view;
}

}  // namespace photos
