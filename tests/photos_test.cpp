// The photo road on a real stereo pair (rectified, so its vertical parallax
// is nil), misaligned here by known amounts: the views raster_views makes are
// measured again, by matching them, for the parallax left, the window and
// the depth, and their anaglyph for its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "photos/photo_matching.hpp"
#include "photos/stereo_geometry.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_file;
using testing_support::ScratchDirectory;

constexpr int view_width = 1024;
// The pixels by which the merge moves a view to the right; measure_views needs it to turn a
// parallax between the views into one on the screen.
constexpr int merge_shift = 20;

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would end the helper and let the test run on. It belongs at the start of a test body, before a
// picture is read.
#define SKIP_UNLESS_STEREO_PAIR()                                                                                      \
    if (std::string(STEREO_PAIR_DIR).empty()) {                                                                        \
        GTEST_SKIP() << "no stereo pair to test on (apt-get install python3-skimage)";                                 \
    }

cv::Mat grey(const std::string& name)
{
    return cv::imread(std::string(STEREO_PAIR_DIR) + "/" + name, cv::IMREAD_GRAYSCALE);
}

// The pair enlarged to a photo's size, so that the views are reduced from it
// as from a camera's photos; the original is small enough to be enlarged.
const cv::Mat& photo(const std::string& eye)
{
    static const auto enlarged = [](const std::string& name) {
        cv::Mat large;
        // The empty size tells resize to work out the dimensions from the two factors of 2.5.
        cv::resize(grey(name), large, cv::Size(), 2.5, 2.5, cv::INTER_CUBIC);
        return large;
    };
    static const cv::Mat left = enlarged("motorcycle_left.png");
    static const cv::Mat right = enlarged("motorcycle_right.png");
    return eye == "left" ? left : right;
}

// `photo` turned by `degrees` (counter-clockwise on the screen) and scaled
// by `scale` about its centre, then moved `shift` pixels down, its right
// edge then drawn `keystone` pixels together at top and bottom, as a
// camera turned towards the left would see it.
cv::Mat misaligned(const cv::Mat& photo, double degrees, double scale, double shift, double keystone = 0)
{
    // The centre is given in pixel coordinates, which run from 0 to cols - 1: a photo 1000 pixels
    // wide turns about 499.5.
    cv::Mat map =
        cv::getRotationMatrix2D(cv::Point2f(float(photo.cols - 1) / 2, float(photo.rows - 1) / 2), degrees, scale);
    // Entry (1, 2) is the vertical translation. Added after the rotation and scale are built, it
    // moves the picture by exactly `shift` pixels of the output, neither turned nor scaled.
    map.at<double>(1, 2) += shift;
    cv::Mat moved;
    // The output keeps the photo's size, so a moved picture leaves bare strips; replicating the
    // border fills them with the edge's pixels rather than with black, which would add a false
    // edge to match.
    cv::warpAffine(photo, moved, map, photo.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (keystone == 0) {
        return moved;
    }
    const float right = float(photo.cols - 1);
    const float bottom = float(photo.rows - 1);
    const float k = float(keystone);
    const cv::Point2f from[] = {{0, 0}, {right, 0}, {right, bottom}, {0, bottom}};
    // The left corners stay, the right ones move inwards by k each: a keystone of 12 makes the
    // right edge 24 pixels shorter.
    const cv::Point2f to[] = {{0, 0}, {right, k}, {right, bottom - k}, {0, bottom}};
    cv::Mat drawn;
    cv::warpPerspective(moved, drawn, cv::getPerspectiveTransform(from, to), photo.size(), cv::INTER_CUBIC,
                        cv::BORDER_REPLICATE);
    return drawn;
}

cv::Mat view_in(const fs::path& file)
{
    const Bytes bytes = read_file(file);
    EXPECT_EQ(bytes.size(), std::size_t(view_width) * view_width) << file;
    // The Mat built here only points into `bytes`, which dies on return, so clone gives the
    // picture its own memory. The const_cast is there because the constructor takes a non-const
    // pointer; nothing writes through it.
    return cv::Mat(view_width, view_width, CV_8U, const_cast<std::uint8_t*>(bytes.data())).clone();
}

struct Measured {
    double vertical_median;
    double vertical_95;
    double nearest_on_screen;  // the nearest 0.5 % of points' parallax in the anaglyph, view pixels (negative: in front)
    double depth;              // view pixels from the 1st to the 99th percentile of the parallax
    double bottom_less_top;    // the median parallax of the points in the views' lower quarter less the upper's
    std::size_t points;
};

// The finished views matched again, the pairings that stray from the rest
// (a wrong pairing, off the rows or off the depth of the points around it,
// as the photo road sets them aside) left out.
Measured measure_views(const fs::path& folder)
{
    const photos::Matching matching = photos::match_photos(view_in(folder / "left.raw"), view_in(folder / "right.raw"));
    const photos::Size view{view_width, view_width};
    const photos::Homography as_they_are{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<photos::Match> used =
        photos::consistent_in_depth(photos::fit_alignment(matching.matches, view, view).used, as_they_are, 2.0);
    const std::vector<double> vertical = photos::magnitudes(photos::vertical_parallax(used, as_they_are));
    const std::vector<double> parallax = photos::horizontal_parallax(used, as_they_are);
    std::vector<double> top;
    std::vector<double> bottom;
    double highest = view_width;
    double lowest = 0;
    for (const photos::Match& match : used) {
        highest = std::min(highest, match.left.y);
        lowest = std::max(lowest, match.left.y);
    }
    for (std::size_t i = 0; i < used.size(); ++i) {
        const double down = (used[i].left.y - highest) / (lowest - highest);
        if (down < 0.25) {
            top.push_back(parallax[i]);
        } else if (down > 0.75) {
            bottom.push_back(parallax[i]);
        }
    }
    return {photos::percentile(vertical, 0.5),
            photos::percentile(vertical, 0.95),
            merge_shift - photos::percentile(parallax, 0.995),
            photos::percentile(parallax, 0.99) - photos::percentile(parallax, 0.01),
            photos::percentile(bottom, 0.5) - photos::percentile(top, 0.5),
            used.size()};
}

// The anaglyph that the programs make of the views in `folder`.
cv::Mat anaglyph_of(const fs::path& folder)
{
    testing_support::write_file(folder / "per.out", read_file(folder / "left.raw"));
    EXPECT_EQ(testing_support::run_program(ANAGLYPH_INIT_PROGRAM, folder, "").exit_status, 0);
    testing_support::write_file(folder / "per.out", read_file(folder / "right.raw"));
    EXPECT_EQ(testing_support::run_program(ANAGLYPH_MERGE_PROGRAM, folder, "").exit_status, 0);
    return view_in(folder / "anaglyph");
}

// The window's edges that float in front, in screen pixels, as the report
// gives them: the left eye's frame starts that much further right, the
// right eye's ends that much further left.
struct Floating {
    int left;
    int right;
};

Floating floating_in(const std::string& report)
{
    Floating floating{0, 0};
    const std::size_t at = report.find("its edges float ");
    if (at != std::string::npos) {
        EXPECT_EQ(std::sscanf(report.c_str() + at, "its edges float %d px (left) and %d px (right)", &floating.left,
                              &floating.right),
                  2)
            << report;
    }
    return floating;
}

// The anaglyph's edges as a viewer sees them: each of its columns and rows
// shows both colours or neither (a frame, not a strip that one eye sees
// alone, but where the window's edge floats), and the jump of each colour
// at the frame's first and last columns is at most twice its median over
// the picture's columns.
void expect_clean_edges(const cv::Mat& anaglyph, Floating floating)
{
    std::array<std::vector<int>, 2> frames;
    for (const int colour : {0, 1}) {
        SCOPED_TRACE(colour == 0 ? "red" : "green");
        const int shift = colour == 0 ? 4 : 0;
        std::vector<int> lit(view_width, 0);
        std::vector<int> lit_rows(view_width, 0);
        std::vector<double> jump(view_width, 0);
        for (int r = 0; r < view_width; ++r) {
            for (int c = 0; c < view_width; ++c) {
                const int level = anaglyph.at<std::uint8_t>(r, c) >> shift & 0x0F;
                lit[std::size_t(c)] += level > 1;
                lit_rows[std::size_t(r)] += level > 1;
                if (c > 0) {
                    jump[std::size_t(c)] += std::abs(level - (anaglyph.at<std::uint8_t>(r, c - 1) >> shift & 0x0F));
                }
            }
        }
        std::vector<int> columns;
        for (int c = 0; c < view_width; ++c) {
            if (lit[std::size_t(c)] > 0) {
                columns.push_back(c);
            }
        }
        ASSERT_GT(columns.size(), 600U);
        int rows = 0;
        for (int r = 0; r < view_width; ++r) {
            rows += lit_rows[std::size_t(r)] > 0;
        }
        // The frame's columns are lit over most of its rows.
        for (const int c : columns) {
            EXPECT_GT(lit[std::size_t(c)], rows / 2) << "column " << c;
        }
        std::vector<double> inside(jump.begin() + columns.front() + 1, jump.begin() + columns.back() + 1);
        std::sort(inside.begin(), inside.end());
        const double median = inside[inside.size() / 2];
        for (const int c : {columns.front() + 1, columns.front() + 2, columns.back() - 1, columns.back()}) {
            EXPECT_LE(jump[std::size_t(c)], 2 * median) << "column " << c;
        }
        frames[std::size_t(colour)] = {columns.front(), columns.back(), rows};
    }
    EXPECT_EQ(frames[0][0], frames[1][0] + floating.left);
    EXPECT_EQ(frames[0][1] - floating.right, frames[1][1]);
    EXPECT_EQ(frames[0][2], frames[1][2]);
    EXPECT_GE(frames[1][0], 2 * merge_shift);
}

struct Correction {
    double shift;
    double degrees;
    double scale;
};

// Reads the three numbers back from the report's text, so the wording in the format must change
// along with the program's. A missing line or number fails the calling test through EXPECT.
Correction correction_in(const std::string& report)
{
    Correction correction{};
    const std::size_t at = report.find("correction of the right photo:");
    EXPECT_NE(at, std::string::npos) << report;
    // sscanf returns how many numbers it stored, and stops at the first text that differs; 3
    // therefore means that the wording matched as far as the scale.
    EXPECT_EQ(std::sscanf(report.c_str() + at,
                          "correction of the right photo: vertical shift %lf px, rotation %lf degrees, scale %lf",
                          &correction.shift, &correction.degrees, &correction.scale),
              3)
        << report;
    return correction;
}

// The depth that the report gives the views: after the photos' where the
// right view is made again, the only one where the views keep the photos'.
double reported_depth(const std::string& report)
{
    const std::size_t at = report.find("depth: ");
    EXPECT_NE(at, std::string::npos) << report;
    const std::size_t in_photos = report.find(" in the photos, ", at);
    const bool remade = in_photos != std::string::npos && in_photos < report.find('\n', at);
    double depth = NAN;
    EXPECT_EQ(std::sscanf(report.c_str() + (remade ? in_photos + 16 : at + 7), "%lf", &depth), 1) << report;
    return depth;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own scratch
// directory. Photos are written there and named to the program relative to it, and the views are
// looked for in the same place.
class PhotoRoad : public ::testing::Test {
protected:
    ScratchDirectory dir;

    void write_photo(const std::string& name, const cv::Mat& picture) const
    {
        // imwrite picks the format from the name's extension. This ASSERT leaves only the helper,
        // though the failure still counts against the test.
        ASSERT_TRUE(cv::imwrite((dir / name).string(), picture)) << name;
    }
    testing_support::Run photos(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> line{"photos"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return testing_support::run_program(std::string(TOOLS_DIR) + "/raster_views", dir.path(), "", line);
    }
};

struct Misalignment {
    double shift;
    double degrees;
    double scale;
    double near;
    double keystone;
    std::string depth;  // --depth's value, none for the default
};

// The budget of a --depth value for the picture's width in the views: the
// real pair's picture fills the view's width.
double budget_of(const std::string& depth)
{
    if (depth.empty()) {
        return view_width / 30.0;
    }
    return depth == "full" ? HUGE_VAL : std::stod(depth) / 100 * view_width;
}

// Adds parameters to the PhotoRoad fixture, so that TEST_P can use its helpers while the tests
// further down stay plain TEST_F.
class Misaligned : public PhotoRoad, public ::testing::WithParamInterface<Misalignment> {};

TEST_P(Misaligned, ComesOutAlignedWithinTheBudgetWithTheNearestPointsAtTheWindowAndCleanEdges)
{
    SKIP_UNLESS_STEREO_PAIR();
    const Misalignment m = GetParam();
    write_photo("left.jpg", photo("left"));
    write_photo("right.jpg", misaligned(photo("right"), m.degrees, m.scale, m.shift, m.keystone));
    std::vector<std::string> arguments{"left.jpg", "right.jpg"};
    if (m.near != 0) {
        arguments.insert(arguments.end(), {"--near", std::to_string(m.near)});
    }
    if (!m.depth.empty()) {
        arguments.insert(arguments.end(), {"--depth", m.depth});
    }
    const testing_support::Run run = photos(arguments);
    ASSERT_EQ(run.exit_status, 0) << run.err;

    // The correction undoes the misalignment; at the right photo's centre,
    // the shift is the one its scale leaves there.
    EXPECT_EQ(run.out.find("keystone corrected") != std::string::npos, m.keystone != 0) << run.out;
    if (m.keystone == 0) {
        const Correction correction = correction_in(run.out);
        EXPECT_NEAR(correction.shift, -m.shift / m.scale, 0.3) << run.out;
        EXPECT_NEAR(correction.degrees, -m.degrees, 0.02) << run.out;
        EXPECT_NEAR(correction.scale, 1 / m.scale, 0.001) << run.out;
    }

    const Measured measured = measure_views(dir.path());
    EXPECT_GT(measured.points, 200U);
    EXPECT_LE(measured.vertical_median, 0.3);
    EXPECT_LE(measured.vertical_95, 1.0);
    EXPECT_NEAR(measured.nearest_on_screen, -m.near, 1.0);
    EXPECT_LE(measured.depth, budget_of(m.depth) + 1);
    EXPECT_GT(measured.bottom_less_top, 5) << "the floor, nearer, in front of the wall";
    expect_clean_edges(anaglyph_of(dir.path()), floating_in(run.out));
    // The real pair's depth is wide: the report says how wide before and
    // after, the views' as they measure, and warns only where --depth lets
    // it through.
    EXPECT_NEAR(reported_depth(run.out), measured.depth, 1.0) << run.out;
    EXPECT_EQ(run.err.find("warning: the depth is ") != std::string::npos, m.depth == "full") << run.err;
    EXPECT_EQ(run.err.find("vertical parallax"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("other way round"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("enlarged"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("order: as given"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(KnownAmounts, Misaligned,
                         ::testing::Values(Misalignment{0, 0, 1, 0, 0, ""}, Misalignment{10, 0, 1, 0, 0, ""},
                                           Misalignment{0, 1, 1, 0, 0, ""}, Misalignment{0, 0, 1.01, 0, 0, ""},
                                           Misalignment{10, 1, 1.01, 0, 0, ""},
                                           Misalignment{-12, -1.5, 0.985, 0, 0, ""},
                                           Misalignment{8, 0.7, 1.01, 10, 0, ""},
                                           Misalignment{10, 1, 1.01, 0, 12, ""},
                                           Misalignment{9, 1.3, 1.011, 0, 0, ""},
                                           Misalignment{9, 1.3, 1.011, 0, 0, "2%"},
                                           Misalignment{9, 1.3, 1.011, 0, 0, "full"},
                                           Misalignment{0, 0, 1, 0, 0, "full"}));

// The share of a view's picture, inside its frame, where the greys change
// far more from row to row than along the rows: the streaks that a gap
// filled with one grey a row draws out, dithered or not.
double streaked_share(const cv::Mat& view)
{
    cv::Mat smooth;
    cv::GaussianBlur(view(cv::Rect(60, 180, 930, 665)), smooth, cv::Size(), 1.5);
    smooth.convertTo(smooth, CV_32F);
    const cv::Rect each(0, 0, smooth.cols - 1, smooth.rows - 1);
    cv::Mat across = cv::abs(smooth(each + cv::Point(1, 0)) - smooth(each));
    cv::Mat down = cv::abs(smooth(each + cv::Point(0, 1)) - smooth(each));
    cv::blur(across, across, cv::Size(9, 5));
    cv::blur(down, down, cv::Size(9, 5));
    int streaked = 0;
    for (int r = 0; r < down.rows; ++r) {
        for (int c = 0; c < down.cols; ++c) {
            const float vertical = down.at<float>(r, c);
            streaked += vertical > 2 && vertical > 8 * across.at<float>(r, c);
        }
    }
    return double(streaked) / double(down.total());
}

// Where the right view is made again, the ground that comes out from behind
// the fork continues its own texture: the view is no more streaked than the
// left one it is made from, with no patch of one grey drawn along the rows.
TEST_F(PhotoRoad, MakesTheRightViewAgainWithoutStreaksWhereTheGroundComesOutFromBehindAnEdge)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("left.jpg", photo("left"));
    write_photo("right.jpg", photo("right"));
    const testing_support::Run run = photos({"left.jpg", "right.jpg"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_NE(run.out.find("the right view made again"), std::string::npos) << run.out;
    const double left = streaked_share(view_in(dir / "left.raw"));
    const double right = streaked_share(view_in(dir / "right.raw"));
    EXPECT_LE(right, 1.1 * left) << "the left view's share " << left;
}

// A pair given right eye first is put right, and the report says so; with
// --as-given it keeps the order given, with a warning, and its depth comes
// out inverted: the floor behind the wall.
TEST_F(PhotoRoad, PutsASwappedPairRightUnlessAskedToKeepItsOrder)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("left.png", photo("left"));
    write_photo("right.png", misaligned(photo("right"), 1, 1.01, 10));
    const testing_support::Run run = photos({"right.png", "left.png"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("order: taken the other way round: 'left.png' is the left eye's photo and 'right.png' the "
                           "right's (--as-given keeps the order given)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.find("other way round"), std::string::npos) << run.err;
    const Measured measured = measure_views(dir.path());
    EXPECT_GT(measured.bottom_less_top, 5);
    EXPECT_NEAR(measured.nearest_on_screen, 0, 1.0);
    EXPECT_LE(measured.depth, budget_of("") + 1);

    const testing_support::Run kept = photos({"right.png", "left.png", "--as-given"});
    ASSERT_EQ(kept.exit_status, 0) << kept.err;
    EXPECT_NE(kept.out.find("order: as given, 'right.png' the left eye's photo\n"), std::string::npos) << kept.out;
    EXPECT_NE(kept.err.find("raster_views: warning: 'right.png' and 'left.png' look taken the other way round: "),
              std::string::npos)
        << kept.err;
    EXPECT_LT(measure_views(dir.path()).bottom_less_top, -5);
}

// A name with a line break or an escape in it is shown as its bytes' codes,
// so that each line of the report stays one line, whichever way round the
// pair is taken.
TEST_F(PhotoRoad, ReportsNamesOfAnyBytesOnTheirOwnLine)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("l\neft.jpg", photo("left"));
    write_photo("r\x1bight.jpg", photo("right"));
    const auto expect_one_line_each = [](const std::string& report) {
        for (const char c : report) {
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << report;
        }
        EXPECT_EQ(report.find("\neft"), std::string::npos) << report;
    };
    const testing_support::Run given = photos({"l\neft.jpg", "r\x1bight.jpg"});
    ASSERT_EQ(given.exit_status, 0) << given.err;
    EXPECT_NE(given.out.find("order: as given, 'l\\x0aeft.jpg' the left eye's photo\n"), std::string::npos)
        << given.out;
    expect_one_line_each(given.out);
    const testing_support::Run swapped = photos({"r\x1bight.jpg", "l\neft.jpg"});
    ASSERT_EQ(swapped.exit_status, 0) << swapped.err;
    EXPECT_NE(swapped.out.find("order: taken the other way round: 'l\\x0aeft.jpg' is the left eye's photo and "
                               "'r\\x1bight.jpg' the right's"),
              std::string::npos)
        << swapped.out;
    expect_one_line_each(swapped.out);
}

TEST_F(PhotoRoad, RefusesUnrelatedPicturesAndLeavesTheViewsAsTheyWere)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("motorcycle.png", photo("left"));
    write_photo("coffee.png", grey("coffee.png"));
    // An old left view and no right one: after the refusal the first must be unchanged and the
    // second still absent.
    testing_support::write_file(dir / "left.raw", Bytes{1, 2, 3});
    const testing_support::Run run = photos({"motorcycle.png", "coffee.png"});
    EXPECT_EQ(run.exit_status, 1);
    // Keeps the message up to the colon after the names and leaves the explanation behind it free.
    // The search starts at 60 to pass the colon after "raster_views"; the expected text is 72
    // characters long, so its closing colon is at index 72.
    EXPECT_EQ(run.err.substr(0, run.err.find(':', 60)),
              "raster_views: no common ground between 'motorcycle.png' and 'coffee.png'")
        << run.err;
    // A single newline means that the whole refusal is one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(read_file(dir / "left.raw"), (Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir / "right.raw"));
    EXPECT_TRUE(run.out.empty());
}

TEST_F(PhotoRoad, WarnsThatASmallPairIsEnlarged)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("left.png", grey("motorcycle_left.png"));
    write_photo("right.png", misaligned(grey("motorcycle_right.png"), 1, 1.01, 4));
    const testing_support::Run run = photos({"left.png", "right.png"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("raster_views: warning: the picture both photos show is "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("it is enlarged"), std::string::npos) << run.err;
    // Enlarged, the photos' small disagreement grows in view pixels; the
    // photos themselves agree, so there is no warning of it.
    EXPECT_EQ(run.err.find("vertical parallax"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir / "left.raw").size(), std::size_t(view_width) * view_width);

    // What a camera appends to a JPEG after its picture (a motion photo's
    // video, a maker's trailer) is no cut.
    write_photo("left.jpg", grey("motorcycle_left.png"));
    Bytes with_trailer = read_file(dir / "left.jpg");
    with_trailer.resize(with_trailer.size() + 100000, 0x5A);
    testing_support::write_file(dir / "left.jpg", with_trailer);
    const testing_support::Run trailed = photos({"left.jpg", "right.png"});
    EXPECT_EQ(trailed.exit_status, 0) << trailed.err;
}

TEST_F(PhotoRoad, LeavesBothViewsAsTheyWereWhenOneCannotBeWritten)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("left.png", photo("left"));
    write_photo("right.png", photo("right"));
    testing_support::write_file(dir / "left.raw", Bytes{7, 7});
    // A directory under the output's name makes creating the file fail, whatever the user's
    // permissions.
    fs::create_directory(dir / "right.raw");
    const testing_support::Run run = photos({"left.png", "right.png"});
    EXPECT_EQ(run.exit_status, 1);
    // rfind from position 0 tests only the beginning, so the system's own reason after the colon
    // may vary.
    EXPECT_EQ(run.err.rfind("raster_views: cannot create 'right.raw': ", 0), 0U) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The left view could have been written, yet it keeps its old bytes: the two are replaced
    // together or not at all. The listing below also shows that no temporary file stays behind.
    EXPECT_EQ(read_file(dir / "left.raw"), (Bytes{7, 7}));
    EXPECT_EQ(testing_support::names_in(dir.path()),
              (std::set<std::string>{"left.png", "right.png", "left.raw", "right.raw"}));
    EXPECT_TRUE(run.out.empty());
}

TEST_F(PhotoRoad, SaysThatTheViewsAreNewWhenTheReportCannotBeWritten)
{
    SKIP_UNLESS_STEREO_PAIR();
    if (const char* missing = testing_support::posix_only()) {
        GTEST_SKIP() << missing;
    }
    write_photo("left.png", photo("left"));
    write_photo("right.png", photo("right"));
    // Standard output is made to fail as on a full disk, while the scratch directory remains
    // writable. The views are then complete although the status is 1, which is why the message has
    // to say that they are new.
    const testing_support::Run run = testing_support::run_program_with(
        testing_support::Streams::output_full, std::string(TOOLS_DIR) + "/raster_views", dir.path(), "",
        {"photos", "left.png", "right.png"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("raster_views: cannot write to standard output: No space left on device (the report); "
                           "'left.raw' and 'right.raw' hold the new views\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(dir / "left.raw").size(), std::size_t(view_width) * view_width);
    EXPECT_EQ(read_file(dir / "right.raw").size(), std::size_t(view_width) * view_width);
}

// A PNG file's bytes up to its first data: the signature and a header that
// declares `width` x `height` grey pixels.
Bytes png_header(std::uint32_t width, std::uint32_t height)
{
    Bytes bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t side : {width, height}) {
        for (const int shift : {24, 16, 8, 0}) {
            bytes.push_back(std::uint8_t(side >> shift));
        }
    }
    bytes.insert(bytes.end(), {8, 0, 0, 0, 0, 0, 0, 0, 0});  // depth, colour, methods, a CRC unchecked here
    return bytes;
}

TEST_F(PhotoRoad, RefusesWhatItCannotReadOrUseWithTheReasonAndWritesNothing)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("left.png", photo("left"));
    write_photo("dot.png", cv::Mat(1, 1, CV_8U, cv::Scalar(128)));
    testing_support::write_file(dir / "notes.jpg", Bytes{'n', 'o', 't', 'e', 's', '\n'});
    testing_support::write_file(dir / "empty.png", Bytes{});
    const Bytes whole = read_file(dir / "left.png");
    testing_support::write_file(dir / "cut.png", Bytes(whole.begin(), whole.begin() + 20000));
    write_photo("whole.jpg", photo("left"));
    const Bytes whole_jpeg = read_file(dir / "whole.jpg");
    fs::remove(dir / "whole.jpg");
    testing_support::write_file(dir / "cut.jpg", Bytes(whole_jpeg.begin(), whole_jpeg.begin() + 20000));
    Bytes huge = png_header(100000, 100000);
    huge.resize(200, 0);
    testing_support::write_file(dir / "huge.png", huge);
    const std::set<std::string> files{"left.png", "dot.png", "notes.jpg", "empty.png", "cut.png", "cut.jpg",
                                      "huge.png"};
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::string cannot = "raster_views: cannot read ";
    const std::string depth = "raster_views: --depth takes the largest parallax as a share of the picture's width "
                              "above 0% and up to 50% (like 2%), as view pixels above 0 and up to 512, or 'full', "
                              "not '";
    const std::vector<Case> cases{
        {{"left.png", "missing.jpg"}, 1, "raster_views: cannot open 'missing.jpg': No such file or directory\n"},
        {{"notes.jpg", "left.png"}, 1,
         cannot + "'notes.jpg' as a photo: its 6 bytes are no JPEG, PNG or TIFF file, the formats read\n"},
        {{"left.png", "empty.png"}, 1, cannot + "'empty.png' as a photo: the file is empty\n"},
        {{"dot.png", "left.png"}, 1,
         cannot + "'dot.png' as a photo: it is 1 x 1 pixels, fewer than the 64 x 64 in which points in common are "
                  "found\n"},
        {{"left.png", "cut.png"}, 1,
         cannot + "'cut.png' as a photo: it is a PNG file cut short: its 20000 bytes end before its last chunk\n"},
        {{"cut.jpg", "left.png"}, 1,
         cannot + "'cut.jpg' as a photo: it is a JPEG file cut short: its 20000 bytes end before its end-of-image "
                  "marker\n"},
        {{"huge.png", "left.png"}, 1,
         cannot + "'huge.png' as a photo: its PNG header declares 100000 x 100000 pixels, more than the 1073741824 "
                  "a photo is read with\n"},
        {{"left.png", "left.png"}, 1, ""},
        {{"left.png", "left.png", "--near", "-3"}, 2,
         "raster_views: --near takes the pixels from 0 to 1000 that the nearest points stand in front of the "
         "screen, not '-3' (see raster_views --help)\n"},
        {{"left.png", "left.png", "--depth", "0"}, 2, depth + "0' (see raster_views --help)\n"},
        {{"left.png", "left.png", "--depth", "-2%"}, 2, depth + "-2%' (see raster_views --help)\n"},
        {{"left.png", "left.png", "--depth", "51%"}, 2, depth + "51%' (see raster_views --help)\n"},
        {{"left.png", "left.png", "--depth", "513"}, 2, depth + "513' (see raster_views --help)\n"},
        {{"left.png", "left.png", "--depth", "some"}, 2, depth + "some' (see raster_views --help)\n"},
        {{"left.png"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
        const testing_support::Run run = photos(c.arguments);
        EXPECT_EQ(run.exit_status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(run.err, c.message);
        }
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(testing_support::names_in(dir.path()), files);
    }
    // The same photo twice has no depth, whatever its names.
    const testing_support::Run twice = photos({"left.png", "left.png"});
    EXPECT_EQ(twice.err.rfind("raster_views: 'left.png' and 'left.png' show no depth: their ", 0), 0U) << twice.err;
    EXPECT_NE(twice.err.find(" as the same photo twice does; give two photos of one scene, taken a step apart\n"),
              std::string::npos)
        << twice.err;
}

}  // namespace
