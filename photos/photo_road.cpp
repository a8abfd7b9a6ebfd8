// The photo road's flow on OpenCV: read, match, align, set the window,
// crop, resample once, write, report.
#include "photos/photo_road.hpp"

#include <cmath>
#include <cstdio>
#include <future>
#include <string>

#include <opencv2/imgproc.hpp>

#include "anaglyph/anaglyph_files.hpp"
#include "core/console.hpp"
#include "anaglyph/merge.hpp"
#include "photos/photo_matching.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "photos/stereo_geometry.hpp"

namespace photos {

using raster::Failure;
using raster::quoted;

namespace {

constexpr int view_width = anaglyph::view_size.width;
// Fewer points in common than this make no trustworthy alignment.
constexpr std::size_t fewest_matches = 30;
// Beyond this share of the width, the depth of an anaglyph is hard to fuse.
constexpr double comfortable_depth = 0.03;
constexpr double most_vertical_parallax = 1.0;

// The values travel as C variadic arguments, so a std::string has to be passed as its c_str().
// Text past 511 characters is cut; the photos' names are therefore joined on outside this call,
// and the report is formatted a line at a time.
std::string format(const char* pattern, auto... values)
{
    char line[512];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// The view of `photo` whose pixels lie at `view_to_photo`'s points, with one
// resampling (Lanczos); a reduction first takes the detail finer than the
// view's pixels out of the photo, which would otherwise alias.
cv::Mat view_of(const cv::Mat& photo, const Homography& view_to_photo, double reduction)
{
    cv::Mat source = photo;
    // Blurs add in squares: taking the photo's own as 0.5 pixel and the view pixel's as 0.5 times
    // the reduction, the root of the difference is what remains to be added. A reduction of 3
    // gives 0.5 * sqrt(8), about 1.41 photo pixels, and the blur falls smoothly to nothing as the
    // reduction nears 1.
    if (reduction > 1) {
        cv::GaussianBlur(photo, source, cv::Size(0, 0), 0.5 * std::sqrt(reduction * reduction - 1));
    }
    // This wraps the homography's nine doubles, row after row, without copying them, so they must
    // outlive the warp. The cast is there because the constructor takes a plain void pointer; the
    // warp only reads them.
    const cv::Mat map(3, 3, CV_64F, const_cast<double*>(view_to_photo.data()));
    cv::Mat view;
    // WARP_INVERSE_MAP says that the matrix already leads from the view to the photo; without it
    // OpenCV would invert it first. Where the Lanczos kernel reaches past the photo, the edge
    // pixels repeat instead of a black rim bleeding in.
    cv::warpPerspective(source, view, map, cv::Size(view_width, view_width), cv::INTER_LANCZOS4 | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    return view;
}

raster::Raster raster_of(const cv::Mat& view)
{
    raster::Raster raster(anaglyph::view_size);
    // Copying from datastart to dataend takes the whole buffer, which is the picture only for a
    // matrix of one byte a pixel that owns its rows without gaps, as a fresh warp result does. A
    // crop of a larger matrix would bring its parent's pixels along and overrun the raster.
    std::copy(view.datastart, view.dataend, raster.bytes().begin());
    return raster;
}

// Both views replace their files, or, should the second fail, the message
// says that the first is new.
void write_views(const cv::Mat& left, const cv::Mat& right)
{
    const raster::Raster left_view = raster_of(left);
    const raster::Raster right_view = raster_of(right);
    raster::Replacement left_file("left.raw", raster::Replacement::Missing::create_when_done);
    raster::Replacement right_file("right.raw", raster::Replacement::Missing::create_when_done);
    left_file.write(left_view.bytes());
    right_file.write(right_view.bytes());
    // Neither file is finished until both are written, so a failed write of the right view is
    // thrown before the left one is finished.
    left_file.finish();
    try {
        right_file.finish();
    } catch (const Failure& failure) {
        throw Failure(std::string(failure.what()) + "; 'left.raw' holds the new left view");
    }
}

}  // namespace

std::string views_from_photos(const PhotoRequest& request)
{
    // Should the left photo fail to read, the future's destructor still waits for this thread, so
    // the request it refers to stays alive. A failure on the thread is rethrown by get().
    std::future<cv::Mat> right_read = std::async(std::launch::async, [&] { return read_photo(request.right); });
    const cv::Mat left = read_photo(request.left);
    const cv::Mat right = right_read.get();
    const Size left_size{left.cols, left.rows};
    const Size right_size{right.cols, right.rows};

    const std::string no_common_ground =
        "no common ground between " + quoted(request.left) + " and " + quoted(request.right) + ": ";
    const Matching matching = match_photos(left, right);
    if (matching.matches.size() < fewest_matches) {
        throw Failure(no_common_ground + format("%zu points of the one are found in the other, and %zu are needed; "
                                                "give two photos of one scene, taken a step apart",
                                                matching.matches.size(), fewest_matches));
    }
    const Alignment alignment = fit_alignment(matching.matches, left_size, right_size);
    if (alignment.used.size() < fewest_matches) {
        throw Failure(no_common_ground + format("only %zu matched points agree on one alignment; give two photos "
                                                "of one scene, taken a step apart",
                                                alignment.used.size()));
    }

    // The window is set on the ground the views show. The views' scale
    // depends on the square both photos show, which moves with the window's
    // shift: a few rounds settle it.
    double shift = 0;
    Square square = common_square(left_size, right_size, alignment.to_left);
    std::vector<Match> shown = matches_in(alignment.used, square);
    // Each round takes the nearest ground from the points of the last square, then renews shift,
    // square and points in that order, so that the three agree when the loop ends. The shift is
    // measured against the unshifted alignment each time and replaces the last one, never adding
    // to it. Running out of points ends the loop early and fails the check below.
    for (int round = 0; round < 6 && !shown.empty(); ++round) {
        shift = window_shift(nearest_ground(shown, alignment.to_left, square), square.side, view_width,
                             anaglyph::view_shift, request.near);
        square = common_square(left_size, right_size, shifted(alignment.to_left, shift));
        shown = matches_in(alignment.used, square);
    }
    constexpr double smallest_square = 16;
    // The least side also keeps the division for the zoom away from zero.
    if (square.side < smallest_square || shown.size() < fewest_matches) {
        throw Failure(no_common_ground + "aligned, they overlap too little for a view; give two photos of one "
                                         "scene, taken a step apart");
    }
    const double zoom = view_width / square.side;
    // Pixel centres lie at whole coordinates, so a photo's left edge is at -0.5. With square.x
    // -0.5 and zoom 0.5, view column 0 lands on 0.5, midway between photo columns 0 and 1, the two
    // it covers. Without the half-pixel terms the view would sit off by a part of a pixel that
    // grows with the reduction.
    const Homography view_to_left{1 / zoom, 0, square.x + 0.5 / zoom, 0, 1 / zoom, square.y + 0.5 / zoom, 0, 0, 1};
    // A view point goes to the left photo first, then back through the shifted alignment into the
    // right one. Joining the two steps in one matrix is what lets the right photo be resampled
    // once.
    const Homography view_to_right = compose(inverse(shifted(alignment.to_left, shift)), view_to_left);
    std::future<cv::Mat> right_resampled =
        std::async(std::launch::async, [&] { return view_of(right, view_to_right, 1 / zoom); });
    const cv::Mat left_view = view_of(left, view_to_left, 1 / zoom);
    write_views(left_view, right_resampled.get());

    // The report, in the views' pixels: what the viewer's eyes see.
    const std::vector<double> vertical = magnitudes(vertical_parallax(shown, alignment.to_left));
    const std::vector<double> horizontal = horizontal_parallax(shown, alignment.to_left);
    const double vertical_median = zoom * percentile(vertical, 0.5);
    const double vertical_95 = zoom * percentile(vertical, 0.95);
    // Measured anew, since the last round's shift was set from the points of the square before it.
    const double nearest = nearest_ground(shown, alignment.to_left, square);
    const double farthest = farthest_ground(shown, alignment.to_left);
    const double depth = zoom * (nearest - farthest);
    // Zero is at the screen, positive behind it. With a merge shift of 20, zoom 0.5, shift 20 and
    // nearest 60, this is 20 + 0.5 * -40 = 0.
    const double screen_of_nearest = anaglyph::view_shift + zoom * (shift - nearest);
    std::string report;
    report += format("matches: %zu used, %zu of them in the views, of %zu found in both photos (%zu features in "
                     "the left, %zu in the right, %zu paired)\n",
                     alignment.used.size(), shown.size(), matching.matches.size(), matching.left_features,
                     matching.right_features, matching.paired);
    // Adding 0.0 turns a negative zero into a plain one, which would otherwise print with a minus
    // sign.
    report += format("correction of the right photo: vertical shift %.2f px, rotation %.3f degrees, scale %.4f, %s\n",
                     alignment.vertical_shift + 0.0, alignment.rotation_degrees + 0.0, alignment.scale,
                     alignment.keystone ? "keystone corrected" : "no keystone");
    report += format("vertical parallax left: median %.2f px, 95th percentile %.2f px\n", vertical_median, vertical_95);
    report += format("views: the square of %.0f x %.0f photo pixels from (%.0f, %.0f) of the left photo that both "
                     "show, %s %.3g x to %d x %d\n",
                     square.side, square.side, square.x + 0.5, square.y + 0.5, zoom > 1 ? "enlarged" : "reduced",
                     zoom > 1 ? zoom : 1 / zoom, view_width, view_width);
    // Anything under 0.05 would print as 0.0 px, so it is called at the screen.
    const std::string window = std::abs(screen_of_nearest) < 0.05
                                   ? std::string("at the screen")
                                   : format("%.1f px %s the screen", std::abs(screen_of_nearest),
                                            screen_of_nearest > 0 ? "behind" : "in front of");
    report += format("stereo window: the nearest ground %s, all farther ground behind it, after the merge's %d px\n",
                     window.c_str(), anaglyph::view_shift);
    report += format("depth range: %.1f px, %.1f%% of the width\n", depth, 100 * depth / view_width);
    report += "to make the anaglyph: cp left.raw per.out && anaglyph_init && cp right.raw per.out && "
              "anaglyph_merge\n";
    report += "to look at it: raster_preview anaglyph anaglyph anaglyph.png (red glass on the left eye)\n";

    // The median keeps its sign here, and a few wrong matches beyond infinity cannot set off the
    // warning alone.
    if (percentile(horizontal, 0.5) < 0) {
        raster::warn(quoted(request.left) + " and " + quoted(request.right) +
                     " look swapped: in this order most "
                     "matched points stand beyond infinity, which no pair taken left eye first shows; give the left "
                     "eye's photo first: raster_views photos " +
                     quoted(request.right) + " " + quoted(request.left));
    }
    if (vertical_95 > most_vertical_parallax) {
        raster::warn(format("%.2f px of vertical parallax is left in one point in twenty (the 95th percentile), "
                            "more than the %.0f px the eyes fuse easily: the scene moved between the photos, or "
                            "they were taken with different lenses; a pair taken at one moment fuses better",
                            vertical_95, most_vertical_parallax));
    }
    if (zoom > 1) {
        raster::warn(format("the square both photos show is %.0f pixels across, fewer than the view's %d: it is "
                            "enlarged %.3g x; larger photos make sharper views",
                            square.side, view_width, zoom));
    }
    // For a view 1024 pixels wide the limit is 30.72 pixels.
    if (depth > comfortable_depth * view_width) {
        raster::warn(format("the depth range is %.1f%% of the width, past the comfortable %.0f%%: photos taken a "
                            "smaller step apart, or of farther ground, fuse more easily",
                            100 * depth / view_width, 100 * comfortable_depth));
    }
    return report;
}

}  // namespace photos
