/*
 * Splits a row of ground into pieces where neighbouring parallaxes jump, then draws it forward
 * into view columns, keeping the nearest sight in each. The piece numbers link the steps:
 * seen_forward takes those of pieces_of_row, and drape_stands compares the piece seen with the one
 * piece_under found. No state outlives a call.
 */
#include "anaglyph/wall_sight.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace anaglyph {

std::vector<int> pieces_of_row(std::span<const double> shifts)
{
    std::vector<int> pieces(shifts.size(), 0);
    for (std::size_t x = 1; x < shifts.size(); ++x) {
        pieces[x] = pieces[x - 1] + int(std::abs(shifts[x] - shifts[x - 1]) > wall_step);
    }
    return pieces;
}

int piece_under(const std::vector<int>& pieces, double x)
{
    // The cap keeps a right neighbour for the last pixel, so the row needs at least two pixels.
    const int c0 = std::min(static_cast<int>(x), int(pieces.size()) - 2);
    return x > c0 && pieces[std::size_t(c0)] != pieces[std::size_t(c0) + 1] ? -1 : pieces[std::size_t(c0)];
}

std::vector<Sight> seen_forward(std::span<const double> drawn_at, std::span<const double> shifts,
                                const std::vector<int>& pieces, int view_width)
{
    std::vector<Sight> seen(static_cast<std::size_t>(view_width));
    const auto see = [&](int column, Sight sight) {
        Sight& at = seen[std::size_t(column)];
        // Both flags stick to the column whichever sight wins; a face has piece -1, so ground
        // meeting a face counts as shared.
        sight.by_wall = sight.by_wall || at.by_wall;
        sight.shared = at.shared || (at.what != Sight::What::nothing && at.piece != sight.piece);
        if (at.what == Sight::What::nothing || sight.shift > at.shift) {
            at = sight;
        } else {
            at.by_wall = sight.by_wall;
            at.shared = sight.shared;
        }
    };
    for (std::size_t x = 0; x + 1 < shifts.size(); ++x) {
        const double from = drawn_at[x];
        const double to = drawn_at[x + 1];
        const int near = pieces[x];
        const int far = pieces[x + 1];
        const bool wall = near != far;
        // A wall from 10 to 15 keeps 1.5: columns 10 and 11 show the near pixel, 14 and 15 the far
        // one, 12 and 13 the face. A span under 4 is halved, leaving no face.
        const double keeps = to - from >= 2 * wall_keeps + 1 ? wall_keeps : (to - from) / 2;
        const int last = std::min(static_cast<int>(std::floor(to)), view_width - 1);
        // Empty when to lies left of from, so ground folded back draws nothing.
        for (int c = std::max(static_cast<int>(std::ceil(from)), 0); c <= last; ++c) {
            const double t = to > from ? (c - from) / (to - from) : 0;
            if (!wall) {
                see(c, {Sight::What::ground, double(x) + t, shifts[x] + t * (shifts[x + 1] - shifts[x]), near});
            } else if (c - from <= keeps) {
                see(c, {Sight::What::ground, double(x), shifts[x], near, true});
            } else if (to - c <= keeps) {
                see(c, {Sight::What::ground, double(x + 1), shifts[x + 1], far, true});
            } else {
                see(c, {Sight::What::face, 0, shifts[x] + t * (shifts[x + 1] - shifts[x]), -1, true});
            }
        }
    }
    return seen;
}

bool drape_stands(const Sight& sight, int drawn) noexcept
{
    return sight.what == Sight::What::ground && !sight.by_wall && drawn >= 0 &&
           (!sight.shared || drawn == sight.piece);
}

}  // namespace anaglyph
