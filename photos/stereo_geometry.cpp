/*
 * Finds how to lay the right photo over the left from matched points alone, then measures what
 * parallax remains and how much picture the two share. agreeing_matches drops wrong pairings by
 * sampling, and fit_alignment turns matches into a map from right pixels to left pixels. The
 * parallax, rectangle and depth functions take that map or the numbers it gives. The fits look
 * only at rows, since a match's horizontal offset depends on its depth and says nothing certain
 * about the alignment. Inside the fits, points are in centred unit coordinates; maps go back to
 * pixels before anything is measured against a tolerance. The functions share no state and pass
 * everything by argument and result.
 */
#include "photos/stereo_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>

namespace photos {

// The matrix is stored row by row, and its third row gives the divisor w. The division is
// unguarded: at w = 0 the result is not finite, and at w below 0 the point has crossed the
// horizon, which is why common_rectangle tests the sign of w before calling this.
Point apply(const Homography& m, Point p) noexcept
{
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// The map that applies b first and then a, so the order of the arguments matters.
Homography compose(const Homography& a, const Homography& b) noexcept
{
    Homography product{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                product[std::size_t(3 * r + c)] += a[std::size_t(3 * r + k)] * b[std::size_t(3 * k + c)];
            }
        }
    }
    return product;
}

// Without the division by the determinant, the result is the true inverse times that determinant.
// The factor cancels in apply, but a negative one flips the sign of w.
Homography inverse(const Homography& m) noexcept
{
    // The adjugate: a homography is the same map at any scale.
    return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
            m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
            m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

// Interpolates between the two sorted values around the wanted place. For {1, 2, 4} at 0.75 the
// place is 1.5, halfway between 2 and 4, so the result is 3. The values are taken by copy because
// they get sorted, and an empty list gives 0, which a caller can't tell from a real 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const double at = std::clamp(fraction, 0.0, 1.0) * double(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    // At the last value there is none above, so it is paired with itself.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - double(below)) * (values[above] - values[below]);
}

std::vector<double> magnitudes(std::vector<double> values)
{
    for (double& value : values) {
        value = std::abs(value);
    }
    return values;
}

namespace {

// Coordinates centred on each photo and scaled alike, so that the fit's
// equations are well conditioned whatever the photos' size.
struct Frame {
    Point centre;
    double unit;

    [[nodiscard]] Point to_unit(Point p) const noexcept { return {(p.x - centre.x) / unit, (p.y - centre.y) / unit}; }
    // The same step as to_unit, in matrix form, so that it can be composed with a fitted map;
    // to_pixels undoes it.
    [[nodiscard]] Homography from_pixels() const noexcept
    {
        return {1 / unit, 0, -centre.x / unit, 0, 1 / unit, -centre.y / unit, 0, 0, 1};
    }
    [[nodiscard]] Homography to_pixels() const noexcept { return {unit, 0, centre.x, 0, unit, centre.y, 0, 0, 1}; }
};

// Pixel centres lie at whole numbers, so a photo 4 pixels wide has its centre at 1.5. The unit is
// passed in because both photos' frames must be scaled alike.
Frame frame_of(Size size, double unit) { return {{(size.width - 1) / 2.0, (size.height - 1) / 2.0}, unit}; }

// Solves the least-squares problem whose normal equations are `normal` x =
// `right`, n unknowns, by elimination with partial pivoting; false when the
// points do not determine it.
template <std::size_t n>
bool solve(std::array<std::array<double, n>, n> normal, std::array<double, n> right, std::array<double, n>& x)
{
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::abs(normal[r][col]) > std::abs(normal[pivot][col])) {
                pivot = r;
            }
        }
        // Written as a negated comparison so that a NaN pivot is refused as well. The limit is
        // absolute, which suits sums over unit coordinates but not over raw pixels.
        if (!(std::abs(normal[pivot][col]) > 1e-12)) {
            return false;
        }
        std::swap(normal[col], normal[pivot]);
        std::swap(right[col], right[pivot]);
        for (std::size_t r = col + 1; r < n; ++r) {
            const double factor = normal[r][col] / normal[col][col];
            for (std::size_t c = col; c < n; ++c) {
                normal[r][c] -= factor * normal[col][c];
            }
            right[r] -= factor * right[col];
        }
    }
    // Back substitution from the last unknown up, as each one needs those after it. The test comes
    // before the decrement because the unsigned index can't go below 0.
    for (std::size_t col = n; col-- > 0;) {
        double sum = right[col];
        for (std::size_t c = col + 1; c < n; ++c) {
            sum -= normal[col][c] * x[c];
        }
        x[col] = sum / normal[col][col];
    }
    return true;
}

// The map in unit coordinates, (u, v) to
// ((b u - a v) / w, (a u + b v + c) / w), w = g u + h v + 1: its vertical row
// fitted, its horizontal row the same turn and scale. With a keystone the
// row's equation v_left w = a u + b v + c is solved for all five
// unknowns, in the algebraic least squares that stays linear.
std::optional<Homography> fit_unit_map(std::span<const Match> matches, const Frame& left, const Frame& right,
                                       bool keystone)
{
    constexpr std::size_t unknowns = 5;
    std::array<std::array<double, unknowns>, unknowns> normal{};
    std::array<double, unknowns> sums{};
    for (const Match& match : matches) {
        const Point r = right.to_unit(match.right);
        const double target = left.to_unit(match.left).y;
        // One match's equation with w multiplied out: a u + b v + c - g u v_left - h v v_left =
        // v_left. Moving the g and h terms to this side keeps it linear in all five unknowns.
        const std::array<double, unknowns> row{r.x, r.y, 1, -r.x * target, -r.y * target};
        for (std::size_t i = 0; i < unknowns; ++i) {
            for (std::size_t j = 0; j < unknowns; ++j) {
                normal[i][j] += row[i] * row[j];
            }
            sums[i] += row[i] * target;
        }
    }
    std::array<double, unknowns> x{};
    if (keystone) {
        if (!solve(normal, sums, x)) {
            return std::nullopt;
        }
    } else {
        // Dropping g and h from the problem leaves just the upper left 3 by 3 block of the sums,
        // so the plain fit needs no second pass over the matches.
        std::array<std::array<double, 3>, 3> similarity{};
        std::array<double, 3> similarity_sums{};
        std::array<double, 3> y{};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                similarity[i][j] = normal[i][j];
            }
            similarity_sums[i] = sums[i];
        }
        if (!solve(similarity, similarity_sums, y)) {
            return std::nullopt;
        }
        x = {y[0], y[1], y[2], 0, 0};
    }
    const auto [a, b, c, g, h] = x;
    // The horizontal row has no offset of its own: the right photo's centre lands on the left
    // centre's column. Horizontal parallax is therefore counted from the two centres until shifted
    // moves the map.
    return Homography{b, -a, 0, a, b, c, g, h, 1};
}

struct Fitted {
    Homography to_left;
    std::vector<Match> used;
};

// Fits, sets aside what strays from the fit by more than three robust
// standard deviations (and more than a pixel: the lens' own distortion is
// not a wrong pairing), and fits again on the rest.
std::optional<Fitted> fit_trimmed(std::span<const Match> matches, const Frame& left, const Frame& right, bool keystone)
{
    constexpr int rounds = 4;
    constexpr double least_spread = 1.0;
    std::vector<Match> used(matches.begin(), matches.end());
    Homography to_left{};
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Homography> unit_map = fit_unit_map(used, left, right, keystone);
        if (!unit_map) {
            return std::nullopt;
        }
        to_left = compose(left.to_pixels(), compose(*unit_map, right.from_pixels()));
        // 1.4826 times the median magnitude estimates the standard deviation of normally spread
        // errors without wrong pairings inflating it. A median of 0.5 pixels gives 0.74 and a
        // limit of 2.2; a median of 0.2 gives 0.89, which least_spread raises to 1.
        const double deviation = 1.4826 * percentile(magnitudes(vertical_parallax(used, to_left)), 0.5);
        const double limit = std::max(3 * deviation, least_spread);
        std::vector<Match> kept;
        // Tests all the matches, not just those still in use, so one set aside by a poor early fit
        // can come back in a later round.
        for (const Match& match : matches) {
            if (std::abs(apply(to_left, match.right).y - match.left.y) <= limit) {
                kept.push_back(match);
            }
        }
        // Three is the number of unknowns without a keystone. With one, five are needed, and solve
        // refuses what falls short.
        if (kept.size() < 3) {
            return std::nullopt;
        }
        used = std::move(kept);
    }
    // The map comes from the last round's fit and `used` holds what lies within the limit of it;
    // the map is not fitted again to that final set.
    return Fitted{to_left, std::move(used)};
}

}  // namespace

// Fits a keystone map to each of many random samples of five, the fewest that determine it, and
// keeps the largest set of matches whose rows agree within `tolerance` left pixels. Returns
// nothing for fewer than five matches or where no sample gives a map.
std::vector<Match> agreeing_matches(std::span<const Match> matches, Size left_size, Size right_size, double tolerance)
{
    constexpr std::size_t sample_size = 5;
    constexpr int samples = 500;
    if (matches.size() < sample_size) {
        return {};
    }
    const double unit = std::max(left_size.width, left_size.height) / 2.0;
    const Frame left = frame_of(left_size, unit);
    const Frame right = frame_of(right_size, unit);
    const auto agreeing = [&](const Homography& unit_map) {
        const Homography to_left = compose(left.to_pixels(), compose(unit_map, right.from_pixels()));
        std::vector<Match> agree;
        for (const Match& match : matches) {
            if (std::abs(apply(to_left, match.right).y - match.left.y) <= tolerance) {
                agree.push_back(match);
            }
        }
        return agree;
    };
    // The fixed seed makes repeated runs on the same matches draw the same samples.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, matches.size() - 1);
    std::vector<Match> best;
    for (int round = 0; round < samples; ++round) {
        std::array<Match, sample_size> sample{};
        for (Match& chosen : sample) {
            // Draws with replacement, so a sample may hold a match twice. It then has too few
            // distinct equations, and the fit normally fails and the round is skipped.
            chosen = matches[pick(random)];
        }
        if (const std::optional<Homography> unit_map = fit_unit_map(sample, left, right, true)) {
            std::vector<Match> agree = agreeing(*unit_map);
            if (agree.size() > best.size()) {
                best = std::move(agree);
            }
        }
    }
    // The best sample's consensus, fitted whole, gathers the rest.
    if (const std::optional<Homography> unit_map = fit_unit_map(best, left, right, true)) {
        std::vector<Match> agree = agreeing(*unit_map);
        // The refit is taken only where it gathers more, since fitting the whole consensus can
        // also lose matches at its border.
        if (agree.size() > best.size()) {
            best = std::move(agree);
        }
    }
    return best;
}

Alignment fit_alignment(std::span<const Match> matches, Size left_size, Size right_size)
{
    const double unit = std::max(left_size.width, left_size.height) / 2.0;
    const Frame left = frame_of(left_size, unit);
    const Frame right = frame_of(right_size, unit);
    std::optional<Fitted> fitted = fit_trimmed(matches, left, right, false);
    if (!fitted) {
        throw std::invalid_argument("the matches do not determine an alignment");
    }
    // A keystone's two more unknowns are kept only where the matches call
    // for them: where, on the matches that agree with it, it leaves a
    // quarter less than a turn and a scale would, and a tenth of a pixel
    // less, without setting aside more than a tenth of their matches.
    constexpr std::size_t fewest_for_keystone = 20;
    bool keystone = false;
    if (fitted->used.size() >= fewest_for_keystone) {
        if (std::optional<Fitted> perspective = fit_trimmed(matches, left, right, true)) {
            const auto left_over = [&](const Homography& to_left) {
                // Both maps are judged on the same matches, those the keystone fit kept; otherwise
                // each would be measured on the set that flatters it.
                return percentile(magnitudes(vertical_parallax(perspective->used, to_left)), 0.95);
            };
            const double plain = left_over(fitted->to_left);
            const double with_keystone = left_over(perspective->to_left);
            // With 0.5 pixels left over by the plain fit and 0.35 by the keystone, the keystone is
            // kept: 0.35 is below 0.375 and the gain is 0.15. With 0.3 and 0.21 it is not, as the
            // gain is only 0.09.
            if (with_keystone < 0.75 * plain && plain - with_keystone > 0.1 &&
                10 * perspective->used.size() >= 9 * fitted->used.size()) {
                fitted = std::move(perspective);
                keystone = true;
            }
        }
    }
    const Homography& m = fitted->to_left;
    const Point centre = apply(m, right.centre);
    // The turn and scale of the map at the right photo's centre.
    const Point across = apply(m, {right.centre.x + 1, right.centre.y});
    const double dx = across.x - centre.x;
    const double dy = across.y - centre.y;
    // The vertical offset is how far below the left centre the right one lands. Rows count
    // downwards, so the minus makes a counter-clockwise turn positive.
    return {m,
            keystone,
            std::move(fitted->used),
            centre.y - left.centre.y,
            -std::atan2(dy, dx) * 180 / std::numbers::pi,
            std::hypot(dx, dy)};
}

// Positive where the mapped right point lands below the left one. The results keep the order of
// the matches.
std::vector<double> vertical_parallax(std::span<const Match> matches, const Homography& to_left)
{
    std::vector<double> parallax;
    parallax.reserve(matches.size());
    for (const Match& match : matches) {
        parallax.push_back(apply(to_left, match.right).y - match.left.y);
    }
    return parallax;
}

// The left column less the mapped right column, so the larger, the nearer: 100 against 96 gives 4.
// Entry i belongs to match i, which consistent_in_depth relies on.
std::vector<double> horizontal_parallax(std::span<const Match> matches, const Homography& to_left)
{
    std::vector<double> parallax;
    parallax.reserve(matches.size());
    for (const Match& match : matches) {
        parallax.push_back(match.left.x - apply(to_left, match.right).x);
    }
    return parallax;
}

namespace {

// The outer edges of the border pixels, half a pixel beyond their centres, listed in turning order
// as `inside` needs them.
std::array<Point, 4> corners_of(Size size)
{
    const double right = size.width - 0.5;
    const double bottom = size.height - 0.5;
    return {Point{-0.5, -0.5}, Point{right, -0.5}, Point{right, bottom}, Point{-0.5, bottom}};
}

// True when `point` lies inside the convex outline `corners` (in either
// turning order).
bool inside(const std::array<Point, 4>& corners, double orientation, Point point)
{
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Point a = corners[i];
        const Point b = corners[(i + 1) % corners.size()];
        const double cross = (b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x);
        if (cross * orientation < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Swaps the photos' roles, so a map fitted to the result takes the left photo onto the right.
std::vector<Match> exchanged(std::span<const Match> matches)
{
    std::vector<Match> other_way;
    other_way.reserve(matches.size());
    for (const Match& match : matches) {
        other_way.push_back({match.right, match.left});
    }
    return other_way;
}

// Finds the largest rectangle of the left photo's shape, about one fixed centre, that lies in both
// the left photo and the mapped right one. For two 4000 by 3000 photos, the right one landing 100
// pixels to the right, the centre's column is 2049.5 and the result is 3900 by 2925. An all-zero
// rectangle means nothing usable is shared.
Rectangle common_rectangle(Size left, Size right, const Homography& to_left)
{
    std::array<Point, 4> mapped{};
    const std::array<Point, 4> right_corners = corners_of(right);
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        const Point c = right_corners[i];
        // w is linear across the photo, so being positive at the four corners makes it positive
        // everywhere between them.
        if (!(to_left[6] * c.x + to_left[7] * c.y + to_left[8] > 0)) {
            return {0, 0, 0, 0};  // the map folds the right photo over the horizon
        }
        mapped[i] = apply(to_left, c);
    }
    double orientation = 0;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        const Point a = mapped[i];
        const Point b = mapped[(i + 1) % mapped.size()];
        // Twice the signed area of the mapped outline; its sign tells which way the corners turn,
        // as a mirroring map reverses them.
        orientation += a.x * b.y - b.x * a.y;
    }
    const std::array<Point, 4> left_corners = corners_of(left);
    const Point right_centre = apply(to_left, {(right.width - 1) / 2.0, (right.height - 1) / 2.0});
    const Point centre{((left.width - 1) / 2.0 + right_centre.x) / 2, ((left.height - 1) / 2.0 + right_centre.y) / 2};
    const double shape = double(left.width) / left.height;
    const auto fits = [&](double half_height) {
        for (const double sx : {-half_height * shape, half_height * shape}) {
            for (const double sy : {-half_height, half_height}) {
                const Point corner{centre.x + sx, centre.y + sy};
                if (!inside(mapped, orientation, corner) || !inside(left_corners, 1, corner)) {
                    return false;
                }
            }
        }
        return true;
    };
    double low = 0;
    // This half height would make the rectangle twice as tall as the left photo, so it can't fit.
    // Both outlines are convex and the centre is inside them, so whatever fits also fits when
    // smaller, and halving the interval finds the limit.
    double high = left.height;
    if (!fits(low)) {
        return {0, 0, 0, 0};
    }
    for (int step = 0; step < 60; ++step) {
        const double half = (low + high) / 2;
        (fits(half) ? low : high) = half;
    }
    // `low` is the last size known to fit, so rounding doesn't carry the rectangle outside.
    return {centre.x - low * shape, centre.y - low, 2 * low * shape, 2 * low};
}

std::vector<Match> matches_in(std::span<const Match> matches, const Rectangle& rectangle)
{
    std::vector<Match> inside_rectangle;
    for (const Match& match : matches) {
        if (match.left.x >= rectangle.x && match.left.x <= rectangle.x + rectangle.width &&
            match.left.y >= rectangle.y && match.left.y <= rectangle.y + rectangle.height) {
            inside_rectangle.push_back(match);
        }
    }
    return inside_rectangle;
}

// Keeps a match whose parallax lies within the range of its six nearest neighbours in the left
// photo, widened by `tolerance`: neighbours from 3 to 5 with a tolerance of 1 admit 2 to 6. It
// catches wrong pairings along the rows, which the row-based fits can't see. Time grows with the
// square of the number of matches.
std::vector<Match> consistent_in_depth(std::span<const Match> matches, const Homography& to_left, double tolerance)
{
    constexpr std::size_t neighbours = 6;
    const std::vector<double> parallax = horizontal_parallax(matches, to_left);
    // With six or fewer there aren't enough others to compare with, and nth_element below needs a
    // seventh entry.
    if (matches.size() <= neighbours) {
        return {matches.begin(), matches.end()};
    }
    std::vector<Match> consistent;
    std::vector<std::pair<double, std::size_t>> by_distance(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        for (std::size_t j = 0; j < matches.size(); ++j) {
            const double dx = matches[j].left.x - matches[i].left.x;
            const double dy = matches[j].left.y - matches[i].left.y;
            // The infinite distance keeps a match from being its own neighbour, which would make
            // it agree with itself. The whole list is refilled for each match because nth_element
            // reorders it.
            by_distance[j] = {j == i ? HUGE_VAL : dx * dx + dy * dy, j};
        }
        std::nth_element(by_distance.begin(), by_distance.begin() + neighbours, by_distance.end());
        double lowest = HUGE_VAL;
        double highest = -HUGE_VAL;
        for (std::size_t k = 0; k < neighbours; ++k) {
            lowest = std::min(lowest, parallax[by_distance[k].second]);
            highest = std::max(highest, parallax[by_distance[k].second]);
        }
        if (parallax[i] >= lowest - tolerance && parallax[i] <= highest + tolerance) {
            consistent.push_back(matches[i]);
        }
    }
    return consistent;
}

// Takes percentiles rather than the extremes, so that a few stray matches don't set the depth. No
// parallax at all gives 0.
double depth_of(const std::vector<double>& parallax)
{
    return percentile(parallax, nearest_of_depth) - percentile(parallax, farthest_of_depth);
}

// Solves the relation below for the shift that puts the nearest point `near` pixels in front, at
// an offset of -near. With nearest 40, zoom 0.5, merge_shift 6 and near 2 the shift is 24, and 6 +
// 0.5 (24 - 40) is -2. The zoom must not be 0.
double window_shift(double nearest, double zoom, int merge_shift, double near) noexcept
{
    // On the screen the right view's point stands merge_shift + zoom (shift -
    // horizontal) view pixels right of the left view's.
    return nearest - (merge_shift + near) / zoom;
}

// Moves the mapped photo right by `pixels` after the division by w, even with a keystone, so each
// horizontal parallax drops by that amount and the rows stay aligned.
Homography shifted(const Homography& to_left, double pixels) noexcept
{
    return compose({1, 0, pixels, 0, 1, 0, 0, 0, 1}, to_left);
}

}  // namespace photos
