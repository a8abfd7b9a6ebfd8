// The photo road's flow on OpenCV: read, match, align, put in order, set
// the window, crop, resample once, hold the depth to its budget, frame and
// dither, write, report.
#include "photos/photo_road.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "anaglyph/anaglyph_files.hpp"
#include "anaglyph/merge.hpp"
#include "anaglyph/view_finish.hpp"
#include "core/console.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "core/thread_pool.hpp"
#include "photos/photo_matching.hpp"
#include "photos/rerendering.hpp"
#include "photos/stereo_geometry.hpp"
#include "photos/window_frame.hpp"

namespace photos {

using raster::Failure;
using raster::quoted;

namespace {

constexpr int view_width = anaglyph::view_size.width;
constexpr int view_height = anaglyph::view_size.height;
constexpr int merge_shift = anaglyph::view_shift;
// Fewer points in common than this make no trustworthy alignment.
constexpr std::size_t fewest_matches = 30;
// Less depth than this, in photo pixels, is no stereo pair.
constexpr double least_depth = 1.0;
// Beyond this share of the width, the depth of an anaglyph is hard to fuse.
constexpr double comfortable_depth = 1.0 / 30;
// Pixels of vertical parallax that the eyes fuse easily.
constexpr double most_vertical_parallax = 1.0;
// A column of a made-again right view counts as seen where this share of
// its rows is.
constexpr double seen_column = 0.995;
// View pixels of parallax beyond its neighbours' that make a pairing a stray.
constexpr double stray_parallax = 2.0;

// The values travel as C variadic arguments, so a std::string has to be passed as its c_str().
// Text past 511 characters is cut; the photos' names are therefore joined on outside this call,
// and the report is formatted a line at a time.
std::string format(const char* pattern, auto... values)
{
    char line[512];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

struct Pair {
    cv::Mat left;
    cv::Mat right;
    std::string left_name;
    std::string right_name;

    [[nodiscard]] Size left_size() const { return {left.cols, left.rows}; }
    [[nodiscard]] Size right_size() const { return {right.cols, right.rows}; }
    [[nodiscard]] std::string names() const { return quoted(left_name) + " and " + quoted(right_name); }
};

Pair read_pair(const PhotoRequest& request)
{
    cv::Mat left;
    cv::Mat right;
    raster::side_by_side([&] { left = read_photo(request.left); }, [&] { right = read_photo(request.right); });
    return {std::move(left), std::move(right), request.left, request.right};
}

// The alignment of a pair's matches, refused with one line where they are
// too few or agree on none.
Alignment aligned(const Pair& pair, const std::vector<Match>& matches)
{
    const std::string no_common_ground = "no common ground between " + pair.names() + ": ";
    if (matches.size() < fewest_matches) {
        throw Failure(no_common_ground + format("%zu points of the one are found in the other, and %zu are needed; "
                                                "give two photos of one scene, taken a step apart",
                                                matches.size(), fewest_matches));
    }
    Alignment alignment = fit_alignment(matches, pair.left_size(), pair.right_size());
    if (alignment.used.size() < fewest_matches) {
        throw Failure(no_common_ground + format("only %zu matched points agree on one alignment; give two photos "
                                                "of one scene, taken a step apart",
                                                alignment.used.size()));
    }
    return alignment;
}

// Where the views' picture lies: the rectangle of the left frame both photos
// show, the right photo's shift that sets the window, and the view pixels
// the picture fills, the same in both views.
struct Framing {
    Rectangle rectangle;
    double shift;  // left-frame pixels
    double zoom;   // view pixels a left-frame pixel
    int left;      // the picture's view columns [left, left + width), rows [top, top + height)
    int top;
    int width;
    int height;
    std::vector<Match> shown;

    [[nodiscard]] Homography view_to_left() const
    {
        return {1 / zoom, 0, rectangle.x + (0.5 - left) / zoom, 0, 1 / zoom, rectangle.y + (0.5 - top) / zoom,
                0, 0, 1};
    }
    // A left-frame column in the views.
    [[nodiscard]] double view_column(double x) const { return (x - rectangle.x) * zoom + left - 0.5; }
};

// The window is set on the points the views show. The views' scale depends
// on the rectangle both photos show, which moves with the window's shift: a
// few rounds settle it.
Framing framing_of(const Pair& pair, const Alignment& alignment, double near)
{
    Framing framing{common_rectangle(pair.left_size(), pair.right_size(), alignment.to_left), 0, 1, 0, 0, 0, 0, {}};
    const auto shown_in = [&](const Framing& views) {
        const double zoom = view_width / std::max(views.rectangle.width, views.rectangle.height);
        return consistent_in_depth(matches_in(alignment.used, views.rectangle), alignment.to_left,
                                   stray_parallax / zoom);
    };
    framing.shown = shown_in(framing);
    for (int round = 0; round < 6 && !framing.shown.empty(); ++round) {
        framing.zoom = view_width / std::max(framing.rectangle.width, framing.rectangle.height);
        const double nearest = percentile(horizontal_parallax(framing.shown, alignment.to_left), nearest_points);
        framing.shift = window_shift(nearest, framing.zoom, merge_shift, near);
        framing.rectangle =
            common_rectangle(pair.left_size(), pair.right_size(), shifted(alignment.to_left, framing.shift));
        framing.shown = shown_in(framing);
    }
    constexpr double smallest_side = 16;
    if (std::min(framing.rectangle.width, framing.rectangle.height) < smallest_side ||
        framing.shown.size() < fewest_matches) {
        throw Failure("no common ground between " + pair.names() +
                      ": aligned, they overlap too little for a view; give two photos of one scene, taken a step "
                      "apart");
    }
    framing.zoom = view_width / std::max(framing.rectangle.width, framing.rectangle.height);
    framing.width = std::min(view_width, int(framing.rectangle.width * framing.zoom + 1e-6));
    framing.height = std::min(view_height, int(framing.rectangle.height * framing.zoom + 1e-6));
    framing.left = (view_width - framing.width) / 2;
    framing.top = (view_height - framing.height) / 2;
    return framing;
}

// The view of `photo` whose pixels lie at `view_to_photo`'s points, black
// outside the picture, with one resampling (Lanczos); a reduction first
// takes the detail finer than the view's pixels out of the photo, which
// would otherwise alias.
cv::Mat view_of(const cv::Mat& photo, const Homography& view_to_photo, const Framing& framing)
{
    const double reduction = 1 / framing.zoom;
    cv::Mat source = photo;
    if (reduction > 1) {
        cv::GaussianBlur(photo, source, cv::Size(0, 0), 0.5 * std::sqrt(reduction * reduction - 1));
    }
    const Homography picture_to_photo =
        compose(view_to_photo, {1, 0, double(framing.left), 0, 1, double(framing.top), 0, 0, 1});
    const cv::Mat map(3, 3, CV_64F, const_cast<double*>(picture_to_photo.data()));
    cv::Mat view = cv::Mat::zeros(view_height, view_width, CV_8U);
    cv::Mat picture = view(cv::Rect(framing.left, framing.top, framing.width, framing.height));
    cv::warpPerspective(source, picture, map, picture.size(), cv::INTER_LANCZOS4 | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    return view;
}


// The views' parallax of the points they show, before the merge: the left
// view's column less the right view's.
std::vector<double> view_parallax(const Framing& framing, const Alignment& alignment)
{
    std::vector<double> parallax = horizontal_parallax(framing.shown, alignment.to_left);
    for (double& pixels : parallax) {
        pixels = framing.zoom * (pixels - framing.shift);
    }
    return parallax;
}

// The depth the views keep of the photos'. The nearest points stay where
// the window put them, and every other point comes towards them by the
// fraction of the baseline that fits the budget.
struct Depth {
    double budget;      // view pixels; infinite for the photos' own depth
    double before;      // view pixels from the farthest to the nearest of the depth
    double fraction;    // of the photos' baseline: 1 where the depth is within the budget
    double nearest;     // the view parallax of the nearest points
    double correction;  // view pixels all parallax moves once the finished views are measured
    bool unmatched;     // the dense disparity found no pixel, and the depth could not be held
    double in_views = std::numeric_limits<double>::quiet_NaN();  // measured on the finished views, matched again

    [[nodiscard]] bool remade() const { return fraction < 1; }
    [[nodiscard]] Remaking remaking() const { return {fraction, (1 - fraction) * nearest + correction}; }
    [[nodiscard]] double after(double parallax) const { return remaking().made(parallax); }
    // The depth the views keep: as the finished views measure, where they
    // matched again, for the photos' points and the dense disparity each
    // miss some of it.
    [[nodiscard]] double kept() const { return std::isnan(in_views) ? fraction * before : in_views; }
};

// The span of a dense disparity from its farthest to its nearest of the
// depth; 0 for none known.
double dense_depth(const std::vector<float>& disparity)
{
    std::vector<float> known;
    std::copy_if(disparity.begin(), disparity.end(), std::back_inserter(known),
                 [](float pixels) { return !std::isnan(pixels); });
    if (known.empty()) {
        return 0;
    }
    const auto at = [&](double share) {
        const auto nth = known.begin() + std::ptrdiff_t(share * double(known.size() - 1));
        std::nth_element(known.begin(), nth, known.end());
        return double(*nth);
    };
    return at(nearest_of_depth) - at(farthest_of_depth);
}

// The depth is the wider of the matched points' span and the dense
// disparity's: the points crowd where the picture has features, on the
// nearer things as a rule, and the dense disparity counts every pixel.
Depth depth_of_views(const DepthBudget& budget, const Framing& framing, const std::vector<double>& parallax,
                     const std::vector<float>& disparity)
{
    const double pixels = budget.full              ? std::numeric_limits<double>::infinity()
                          : budget.pixels > 0      ? budget.pixels
                                                   : budget.share * framing.width;
    const double before = std::max(depth_of(parallax), dense_depth(disparity));
    const bool unmatched = !disparity.empty() && std::all_of(disparity.begin(), disparity.end(), [](float pixels) {
        return std::isnan(pixels);
    });
    const double fraction = before > pixels && !unmatched ? pixels / before : 1.0;
    return {pixels, before, fraction, percentile(parallax, nearest_points), 0, unmatched};
}

// Whether the right view's pixel that the left's `column` matches at
// `pixels` of disparity matches back within a pixel of it, in the right
// view's row matched back (flipped, in sixteenths); a match outside the
// view cannot be checked and stands.
bool matches_back(const std::int16_t* back, int column, float pixels, int least)
{
    constexpr float farthest_apart = 1;
    const long at = std::lround(column - pixels);
    if (at < 0 || at >= view_width) {
        return true;
    }
    const std::int16_t sixteenths = back[view_width - 1 - at];
    return sixteenths >= 16 * least && std::abs(float(sixteenths) / 16 - pixels) <= farthest_apart;
}

// The dense disparity of the views over the picture's rows, by semi-global
// matching with a left-right check (a pixel whose match in the other
// direction lands more than a pixel away is unknown), searched over the
// span of the matched points' parallax; NaN where unknown. The right view
// is matched back with the views flipped left to right and exchanged,
// which keeps the disparity's sign and span; the matcher's own check,
// which its three-way mode left undone (it changed no pixel), is off.
std::vector<float> disparity_of(const cv::Mat& left, const cv::Mat& right, const Framing& framing,
                                const std::vector<double>& parallax)
{
    constexpr double margin = 8;
    constexpr int block = 5;
    constexpr int smoothness = 8 * block * block;  // the cost of a step of one pixel; of larger steps, four times
    constexpr int matchers_own_check = -1;
    constexpr int clipping = 63;
    constexpr int uniqueness = 10;
    constexpr int speckle_area = 50;
    constexpr int speckle_step = 2;
    const int least = int(std::floor(percentile(parallax, 0.001) - margin));
    // Beyond half the width no pair fuses, and the search would only cost.
    constexpr int widest_search = view_width / 2;
    const int count =
        std::min(widest_search, 16 * int(std::ceil((percentile(parallax, 0.999) + margin - least) / 16)));
    const cv::Ptr<cv::StereoSGBM> matcher =
        cv::StereoSGBM::create(least, count, block, smoothness, 4 * smoothness, matchers_own_check, clipping,
                               uniqueness, speckle_area, speckle_step, cv::StereoSGBM::MODE_SGBM_3WAY);
    const cv::Rect rows(0, framing.top, view_width, framing.height);
    cv::Mat sixteenths;
    matcher->compute(left(rows), right(rows), sixteenths);
    cv::Mat left_flipped;
    cv::Mat right_flipped;
    cv::flip(left(rows), left_flipped, 1);
    cv::flip(right(rows), right_flipped, 1);
    cv::Mat back;
    matcher->compute(right_flipped, left_flipped, back);
    std::vector<float> disparity(std::size_t(view_width) * std::size_t(framing.height),
                                 std::numeric_limits<float>::quiet_NaN());
    for (int r = 0; r < framing.height; ++r) {
        const auto* row = sixteenths.ptr<std::int16_t>(r);
        const auto* row_back = back.ptr<std::int16_t>(r);
        for (int c = framing.left; c < framing.left + framing.width; ++c) {
            const float pixels = float(row[c]) / 16;
            if (row[c] >= 16 * least && matches_back(row_back, c, pixels, least)) {
                disparity[std::size_t(r) * view_width + std::size_t(c)] = pixels;
            }
        }
    }
    return disparity;
}

// The dense disparity with its holes filled along the surfaces the left
// view shows them on, then a 3 x 3 median: a pixel alone at its disparity,
// a stray of the matcher or of the fill, would draw a speck of another
// place's grey into the view made again.
void fill_holes(std::vector<float>& disparity, const cv::Mat& left, const Framing& framing)
{
    fill_along_edges(disparity, {left.ptr(framing.top), disparity.size()}, view_width, framing.height);
    cv::Mat pixels(framing.height, view_width, CV_32F, disparity.data());
    cv::Mat median;
    cv::medianBlur(pixels, median, 3);
    median.copyTo(pixels);
}

struct RemadeView {
    cv::Mat grey;
    cv::Mat seen;  // 1 where the left view shows what the pixel shows
};

// The right view made again from the views and the disparity between them
// (filled), at the depth's fraction of the baseline.
RemadeView remade_right_view(const cv::Mat& left, const cv::Mat& right, const std::vector<float>& disparity,
                             const Framing& framing, const Depth& depth)
{
    const std::size_t size = disparity.size();  // the picture's rows, read in place: each view is one block
    const RenderedView rendered =
        right_view_from({{left.ptr(framing.top), size}, {right.ptr(framing.top), size}}, disparity, view_width,
                        framing.height, framing.left, framing.left + framing.width, depth.remaking());
    RemadeView remade{cv::Mat::zeros(view_height, view_width, CV_8U), cv::Mat::zeros(view_height, view_width, CV_8U)};
    std::copy(rendered.grey.begin(), rendered.grey.end(), remade.grey.ptr(framing.top));
    std::copy(rendered.seen.begin(), rendered.seen.end(), remade.seen.ptr(framing.top));
    return remade;
}

// The screen's frame that both eyes see: the picture, less the columns
// that the merge's first columns show twice, and less the columns at the
// sides that a made-again right view does not see.
anaglyph::Frame common_frame(const Framing& framing, const cv::Mat& seen)
{
    anaglyph::Frame frame{std::max(framing.left + merge_shift, anaglyph::first_framed_column),
                          framing.left + framing.width, framing.top, framing.top + framing.height};
    if (seen.empty()) {
        return frame;
    }
    const auto column_seen = [&](int column) {
        const cv::Mat rows = seen(cv::Rect(column, framing.top, 1, framing.height));
        return cv::countNonZero(rows) >= seen_column * framing.height;
    };
    int first = framing.left;
    const int end = framing.left + framing.width;
    while (first < end && !column_seen(first)) {
        ++first;
    }
    int last = end - 1;
    while (last > first && !column_seen(last)) {
        --last;
    }
    frame.left = std::max(frame.left, first + merge_shift);
    frame.right = std::min(frame.right, last + 1 + merge_shift);
    return frame;
}

// The few pixels inside the frame that a made-again right view does not
// see take the grey of the seen pixel before them in their row, or after
// where there is none before.
void fill_unseen(cv::Mat& grey, const cv::Mat& seen, const anaglyph::Frame& frame)
{
    for (int r = frame.top; r < frame.bottom; ++r) {
        std::uint8_t* row = grey.ptr(r);
        const std::uint8_t* row_seen = seen.ptr(r);
        const int first = frame.left - merge_shift;
        const int end = frame.right - merge_shift;
        int last_seen = -1;
        for (int c = first; c < end; ++c) {
            if (row_seen[c] != 0) {
                for (int gap = last_seen < 0 ? first : last_seen + 1; gap < c; ++gap) {
                    row[gap] = row[last_seen < 0 ? c : last_seen];
                }
                last_seen = c;
            }
        }
        for (int gap = last_seen + 1; last_seen >= 0 && gap < end; ++gap) {
            row[gap] = row[last_seen];
        }
    }
}

// Both views replace their files, or, should the second fail, the message
// says that the first is new.
void write_views(const cv::Mat& left, const cv::Mat& right)
{
    raster::Raster left_view(anaglyph::view_size);
    raster::Raster right_view(anaglyph::view_size);
    std::copy(left.datastart, left.dataend, left_view.bytes().begin());
    std::copy(right.datastart, right.dataend, right_view.bytes().begin());
    raster::Replacement left_file("left.raw", raster::Replacement::Missing::create_when_done);
    raster::Replacement right_file("right.raw", raster::Replacement::Missing::create_when_done);
    left_file.write(left_view.bytes());
    right_file.write(right_view.bytes());
    left_file.finish();
    try {
        right_file.finish();
    } catch (const Failure& failure) {
        throw Failure(std::string(failure.what()) + "; 'left.raw' holds the new left view");
    }
}

// A pair whose points all stand at one parallax has no depth: the same
// photo twice, or two taken from one place.
void require_depth(const Pair& pair, const Alignment& alignment)
{
    const double depth = depth_of(horizontal_parallax(alignment.used, alignment.to_left));
    if (depth < least_depth) {
        throw Failure(pair.names() + format(" show no depth: their %zu matched points stand within %.2f px of one "
                                            "parallax, as the same photo twice does; give two photos of one scene, "
                                            "taken a step apart",
                                            alignment.used.size(), depth));
    }
}

// In a pair taken left eye first, most points stand nearer than infinity;
// in this order most would stand beyond it.
bool looks_swapped(const Alignment& alignment)
{
    return percentile(horizontal_parallax(alignment.used, alignment.to_left), 0.5) < 0;
}

struct Outcome {
    const Pair& pair;
    const Matching& matching;
    const Alignment& alignment;
    const Framing& framing;
    const Depth& depth;
    const Frames& frames;
    bool swapped;
    double near;
};

std::string depth_line(const Depth& depth, int width)
{
    const auto share = [&](double pixels) { return 100 * pixels / width; };
    if (depth.remade()) {
        return format("depth: %.1f px (%.1f%% of the picture's width) in the photos, %.1f px (%.1f%%) in the views, "
                      "within the budget of %.1f px: the right view made again from the left view and their "
                      "disparity at %.3f of the baseline\n",
                      depth.before, share(depth.before), depth.kept(), share(depth.kept()), depth.budget,
                      depth.fraction);
    }
    if (std::isinf(depth.budget)) {
        return format("depth: %.1f px (%.1f%% of the picture's width), the photos' own\n", depth.kept(),
                      share(depth.kept()));
    }
    return format("depth: %.1f px (%.1f%% of the picture's width), the photos' own, within the budget of %.1f px\n",
                  depth.kept(), share(depth.kept()), depth.budget);
}

std::string window_line(const Outcome& o)
{
    const std::string where = o.near == 0 ? std::string("at the screen") : format("%.1f px in front of the screen", o.near);
    std::string floating = "no floating edge";
    if (o.frames.floating_left > 0 || o.frames.floating_right > 0) {
        floating = format("its edges float %d px (left) and %d px (right) in front, to the nearest points there",
                          o.frames.floating_left, o.frames.floating_right);
    }
    return format("stereo window: the nearest %.1f%% of the points %s after the merge's %d px, all farther ground "
                  "behind it; %s\n",
                  100 * (1 - nearest_points), where.c_str(), merge_shift, floating.c_str());
}

// A photo's name in the report, on its one line whatever bytes it holds.
std::string shown(const std::string& name) { return quoted(raster::printable(name)); }

std::string report_of(const Outcome& o)
{
    const std::vector<double> vertical = magnitudes(vertical_parallax(o.framing.shown, o.alignment.to_left));
    const double vertical_median = percentile(vertical, 0.5);
    const double vertical_95 = percentile(vertical, 0.95);
    std::string report;
    report += format("matches: %zu used, %zu of them in the views, of %zu found in both photos (%zu features in "
                     "the left, %zu in the right, %zu paired)\n",
                     o.alignment.used.size(), o.framing.shown.size(), o.matching.matches.size(),
                     o.matching.left_features, o.matching.right_features, o.matching.paired);
    report += o.swapped ? "order: taken the other way round: " + shown(o.pair.left_name) + " is the left eye's " +
                              "photo and " + shown(o.pair.right_name) + " the right's (--as-given keeps the order "
                              "given)\n"
                        : "order: as given, " + shown(o.pair.left_name) + " the left eye's photo\n";
    const Alignment& a = o.alignment;
    report += format("correction of the right photo: vertical shift %.2f px, rotation %.3f degrees, scale %.4f, %s\n",
                     a.vertical_shift + 0.0, a.rotation_degrees + 0.0, a.scale,
                     a.keystone ? "keystone corrected" : "no keystone");
    report += format("vertical parallax left: median %.2f px, 95th percentile %.2f px in the photos; %.2f px and "
                     "%.2f px in the views%s\n",
                     vertical_median, vertical_95, o.framing.zoom * vertical_median, o.framing.zoom * vertical_95,
                     o.depth.remade() ? ", none in the right view made again" : "");
    const Framing& f = o.framing;
    report += format("views: the %.0f x %.0f photo pixels from (%.0f, %.0f) of the left photo that both show, %s "
                     "%.3g x to %d x %d at (%d, %d) in the %d x %d view, framed to the screen's columns %d to %d "
                     "and rows %d to %d\n",
                     f.rectangle.width, f.rectangle.height, f.rectangle.x + 0.5, f.rectangle.y + 0.5,
                     f.zoom > 1 ? "enlarged" : "reduced", f.zoom > 1 ? f.zoom : 1 / f.zoom, f.width, f.height, f.left,
                     f.top, view_width, view_height, o.frames.left.left, o.frames.left.right - 1, o.frames.left.top,
                     o.frames.left.bottom - 1);
    report += window_line(o);
    report += depth_line(o.depth, f.width);
    report += "to make the anaglyph: cp left.raw per.out && anaglyph_init && cp right.raw per.out && "
              "anaglyph_merge\n";
    report += "to look at it: raster_preview anaglyph anaglyph anaglyph.png (red glass on the left eye)\n";
    return report;
}

void warn_of(const Outcome& o, bool looks_swapped_as_given)
{
    if (looks_swapped_as_given) {
        raster::warn(o.pair.names() + " look taken the other way round: in this order most matched points stand "
                                      "beyond infinity; kept as given (--as-given)");
    }
    // The eyes see view pixels, and the photos disagree by photo pixels: an
    // enlarged picture's view pixels or a reduced one's photo pixels are no
    // disagreement that shows.
    const double vertical_95 = percentile(magnitudes(vertical_parallax(o.framing.shown, o.alignment.to_left)), 0.95);
    if (std::min(1.0, o.framing.zoom) * vertical_95 > most_vertical_parallax) {
        raster::warn(format("the photos disagree by %.2f px of vertical parallax (%.2f px in the views) in one point "
                            "in twenty (the 95th percentile), more than the %.0f px the eyes fuse easily: the scene "
                            "moved between them, or they were taken with different lenses; a pair taken at one "
                            "moment fuses better",
                            vertical_95, o.framing.zoom * vertical_95, most_vertical_parallax));
    }
    if (o.framing.zoom > 1) {
        raster::warn(format("the picture both photos show is %.0f pixels across, fewer than the view's %d: it is "
                            "enlarged %.3g x; larger photos make sharper views",
                            std::max(o.framing.rectangle.width, o.framing.rectangle.height), view_width,
                            o.framing.zoom));
    }
    const double kept = o.depth.kept();
    if (o.depth.unmatched && kept > o.depth.budget) {
        raster::warn(format("the depth is %.1f%% of the picture's width, past the budget of %.1f px, and stays so: "
                            "no pixel of the views could be matched densely to make the right view again",
                            100 * kept / o.framing.width, o.depth.budget));
    } else if (kept > comfortable_depth * o.framing.width) {
        raster::warn(format("the depth is %.1f%% of the picture's width, past the comfortable %.1f%% (1/30): the "
                            "budget of --depth lets it through",
                            100 * kept / o.framing.width, 100 * comfortable_depth));
    }
}

// The points the views show, where they are in the finished views.
std::vector<SeenPoint> seen_points(const Framing& framing, const std::vector<double>& parallax, const Depth& depth)
{
    std::vector<SeenPoint> points;
    for (std::size_t i = 0; i < framing.shown.size(); ++i) {
        points.push_back({framing.view_column(framing.shown[i].left.x), depth.after(parallax[i])});
    }
    return points;
}


// The views of a pair, resampled from the photos once, each on a thread.
struct Views {
    cv::Mat left;
    cv::Mat right;
    cv::Mat seen;         // of a right view made again: 1 where it sees what the left view shows
    cv::Mat photo_right;  // the right photo's view, which a right view made again takes what the left misses from
};

cv::Mat right_view_of(const Pair& pair, const Alignment& alignment, const Framing& framing)
{
    return view_of(pair.right, compose(inverse(shifted(alignment.to_left, framing.shift)), framing.view_to_left()),
                   framing);
}

Views views_of(const Pair& pair, const Alignment& alignment, const Framing& framing)
{
    cv::Mat left;
    cv::Mat right;
    raster::side_by_side([&] { left = view_of(pair.left, framing.view_to_left(), framing); },
                         [&] { right = right_view_of(pair, alignment, framing); });
    return {std::move(left), right, {}, right};
}

// The parallax of the nearest points and the depth as the finished views
// show them, matched again: the points found in them are not the photos',
// and crowd elsewhere. NaN where too few points match.
struct InViews {
    double nearest;
    double depth;
};

InViews measured_in_views(const cv::Mat& left, const cv::Mat& right)
{
    const Matching matching = match_photos(left, right);
    const Size view{view_width, view_height};
    if (matching.matches.size() < fewest_matches) {
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    const Homography same{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<Match> used = consistent_in_depth(fit_alignment(matching.matches, view, view).used, same,
                                                        stray_parallax);
    const std::vector<double> parallax = horizontal_parallax(used, same);
    return {percentile(parallax, nearest_points), depth_of(parallax)};
}

// The right view within the depth's budget: the photo's, or made again
// from the views and the dense disparity between them.
void hold_depth(Views& views, const std::vector<float>& filled_disparity, const Framing& framing, const Depth& depth)
{
    RemadeView remade = remade_right_view(views.left, views.photo_right, filled_disparity, framing, depth);
    views.right = std::move(remade.grey);
    views.seen = std::move(remade.seen);
}

// The views framed and dithered, as they are written.
struct Finished {
    Frames frames;
    cv::Mat left;
    cv::Mat right;
};

Finished finished(const Views& views, const Framing& framing, const std::vector<double>& parallax, const Depth& depth)
{
    Finished done{floating_frames(common_frame(framing, views.seen), seen_points(framing, parallax, depth)),
                  views.left.clone(), views.right.clone()};
    if (!views.seen.empty()) {
        fill_unseen(done.right, views.seen, done.frames.right);
    }
    anaglyph::finish_view({done.left.data, done.left.total()}, view_width, view_height, anaglyph::Eye::left,
                          done.frames.left);
    anaglyph::finish_view({done.right.data, done.right.total()}, view_width, view_height, anaglyph::Eye::right,
                          done.frames.right);
    return done;
}

// The window set on the finished views: where the nearest points they show
// stand off the screen, every point moves by as much, the right view
// resampled or made again, and the views are finished again. The points
// matched change a little with each move, so a few rounds try, and the
// views that came nearest are kept.
void settle_window(Views& views, Finished& done, const Pair& pair, const Alignment& alignment, Framing& framing,
                   const std::vector<double>& parallax, Depth& depth, const std::vector<float>& filled_disparity,
                   double screen)
{
    constexpr int rounds = 4;
    constexpr double tolerance = 0.25;
    struct Tried {
        double off;
        Finished done;
        double shift;
        double correction;
        double depth;
    };
    std::optional<Tried> best;
    for (int round = 0; round < rounds; ++round) {
        const InViews measured = measured_in_views(done.left, done.right);
        const double off = measured.nearest - screen;
        if (!best || std::abs(off) < std::abs(best->off)) {
            best = Tried{off, done, framing.shift, depth.correction, measured.depth};
        }
        if (!(std::abs(off) > tolerance) || round + 1 == rounds) {
            break;
        }
        depth.correction -= off;
        if (depth.remade()) {
            hold_depth(views, filled_disparity, framing, depth);
        } else {
            framing.shift += off / framing.zoom;
            views.right = right_view_of(pair, alignment, framing);
        }
        done = finished(views, framing, parallax, depth);
    }
    if (best && !std::isnan(best->off)) {
        done = std::move(best->done);
        framing.shift = best->shift;
        depth.correction = best->correction;
        depth.in_views = best->depth;
    }
}

}  // namespace

std::string views_from_photos(const PhotoRequest& request)
{
    Pair pair = read_pair(request);
    Matching matching = match_photos(pair.left, pair.right);
    Alignment alignment = aligned(pair, matching.matches);
    require_depth(pair, alignment);
    const bool reversed = looks_swapped(alignment);
    const bool swapped = reversed && !request.as_given;
    if (swapped) {
        pair = {pair.right, pair.left, pair.right_name, pair.left_name};
        matching.matches = exchanged(matching.matches);
        std::swap(matching.left_features, matching.right_features);
        alignment = aligned(pair, matching.matches);
    }
    Framing framing = framing_of(pair, alignment, request.near);
    Views views = views_of(pair, alignment, framing);

    const std::vector<double> parallax = view_parallax(framing, alignment);
    std::vector<float> disparity;
    if (!request.depth.full) {
        disparity = disparity_of(views.left, views.right, framing, parallax);
    }
    Depth depth = depth_of_views(request.depth, framing, parallax, disparity);
    if (depth.remade()) {
        fill_holes(disparity, views.left, framing);
        hold_depth(views, disparity, framing, depth);
    }
    Finished done = finished(views, framing, parallax, depth);
    settle_window(views, done, pair, alignment, framing, parallax, depth, disparity, merge_shift + request.near);
    write_views(done.left, done.right);

    const Outcome outcome{pair, matching, alignment, framing, depth, done.frames, swapped, request.near};
    warn_of(outcome, reversed && request.as_given);
    return report_of(outcome);
}

}  // namespace photos

