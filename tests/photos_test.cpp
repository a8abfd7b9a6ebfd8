// The photo road on a real stereo pair (rectified, so its vertical parallax
// is nil), misaligned here by known amounts: the views raster_views makes are
// measured again, by matching them, for the parallax left and the window.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

// Parallaxes in view pixels; the two vertical ones are the median and the 95th percentile of
// absolute values, and `points` counts the matches they rest on.
struct Measured {
    double vertical_median;
    double vertical_95;
    double nearest_on_screen;  // the nearest ground's parallax in the anaglyph, view pixels (negative: in front)
    std::size_t points;
};

// The finished views matched again, the pairings that stray from the rest
// (a wrong pairing, as the photo road sets them aside) left out.
Measured measure_views(const fs::path& folder)
{
    const photos::Matching matching = photos::match_photos(view_in(folder / "left.raw"), view_in(folder / "right.raw"));
    const photos::Size view{view_width, view_width};
    // The fit serves only to choose the matches. Its alignment is not applied, since that would
    // hide the very error to be measured.
    const std::vector<photos::Match> used = photos::fit_alignment(matching.matches, view, view).used;
    // The identity, row by row: the views are measured just as they were written.
    const photos::Homography as_they_are{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> vertical = photos::vertical_parallax(used, as_they_are);
    for (double& dy : vertical) {
        // Signs are dropped so that errors upwards and downwards cannot cancel out in the median.
        dy = std::abs(dy);
    }
    // The merge's shift counts against the parallax between the views: 20 lands on the screen at
    // 0, and 30 gives -10, ten pixels in front. The square starts at -0.5 because pixel centres
    // lie at whole numbers, so it covers 0 to 1023 with their full edges.
    return {photos::percentile(vertical, 0.5), photos::percentile(vertical, 0.95),
            merge_shift - photos::nearest_ground(used, as_they_are, {-0.5, -0.5, view_width}), used.size()};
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

// What is done to the right photo before the run, except `near`, which is the window asked of the
// program. No misalignment is {0, 0, 1, 0, 0}, as the scale is a factor.
struct Misalignment {
    double shift;
    double degrees;
    double scale;
    double near;
    double keystone;
};

// Adds parameters to the PhotoRoad fixture, so that TEST_P can use its helpers while the tests
// further down stay plain TEST_F.
class Misaligned : public PhotoRoad, public ::testing::WithParamInterface<Misalignment> {};

TEST_P(Misaligned, ComesOutAlignedWithTheNearestGroundAtItsWindow)
{
    SKIP_UNLESS_STEREO_PAIR();
    const Misalignment m = GetParam();
    write_photo("left.jpg", photo("left"));
    write_photo("right.jpg", misaligned(photo("right"), m.degrees, m.scale, m.shift, m.keystone));
    std::vector<std::string> arguments{"left.jpg", "right.jpg"};
    // With 0 the option is left out, so those cases also check that the window's default puts the
    // nearest ground on the screen.
    if (m.near != 0) {
        arguments.insert(arguments.end(), {"--near", std::to_string(m.near)});
    }
    const testing_support::Run run = photos(arguments);
    // Stops here on failure, since the measurements below need both views on disk.
    ASSERT_EQ(run.exit_status, 0) << run.err;

    // The correction undoes the misalignment; at the right photo's centre,
    // the shift is the one its scale leaves there.
    EXPECT_EQ(run.out.find("keystone corrected") != std::string::npos, m.keystone != 0) << run.out;
    if (m.keystone == 0) {
        const Correction correction = correction_in(run.out);
        // Undoing y = scale * x + shift gives x = y / scale - shift / scale. A shift of 10 at
        // scale 1.01 must therefore come back as about -9.90, with a scale of about 0.990.
        EXPECT_NEAR(correction.shift, -m.shift / m.scale, 0.3) << run.out;
        EXPECT_NEAR(correction.degrees, -m.degrees, 0.02) << run.out;
        EXPECT_NEAR(correction.scale, 1 / m.scale, 0.001) << run.out;
    }

    const Measured measured = measure_views(dir.path());
    // Guards the figures below: percentiles of a handful of matches would say little.
    EXPECT_GT(measured.points, 200U);
    EXPECT_LE(measured.vertical_median, 0.3);
    EXPECT_LE(measured.vertical_95, 1.0);
    // Ground in front of the screen has a negative parallax, so --near 10 must measure as about
    // -10.
    EXPECT_NEAR(measured.nearest_on_screen, -m.near, 1.0);
    // The real pair's depth is wide: the report says how wide, and warns.
    EXPECT_NE(run.out.find("depth range: "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("warning: the depth range is "), std::string::npos) << run.err;
    // The remaining warnings must stay silent: the vertical parallax has been corrected, the
    // photos are in the right order, and they were enlarged beforehand so that the views need not
    // be.
    EXPECT_EQ(run.err.find("vertical parallax"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("swapped"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("enlarged"), std::string::npos) << run.err;
}

// First the pair as it is, which the correction must not spoil, then shift, rotation and scale
// each alone, then together and with the signs reversed. The last two add a window 10 pixels in
// front and a keystone of 12.
INSTANTIATE_TEST_SUITE_P(KnownAmounts, Misaligned,
                         ::testing::Values(Misalignment{0, 0, 1, 0, 0}, Misalignment{10, 0, 1, 0, 0},
                                           Misalignment{0, 1, 1, 0, 0}, Misalignment{0, 0, 1.01, 0, 0},
                                           Misalignment{10, 1, 1.01, 0, 0}, Misalignment{-12, -1.5, 0.985, 0, 0},
                                           Misalignment{8, 0.7, 1.01, 10, 0}, Misalignment{10, 1, 1.01, 0, 12}));

TEST_F(PhotoRoad, SaysThatASwappedPairIsSwapped)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("left.png", photo("left"));
    write_photo("right.png", misaligned(photo("right"), 1, 1.01, 10));
    // The names go in the wrong way round, and the right photo is misaligned besides. The swap is
    // only a warning, so the run still succeeds, and the message must offer the command with the
    // names in the right order.
    const testing_support::Run run = photos({"right.png", "left.png"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("raster_views: warning: 'right.png' and 'left.png' look swapped: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("raster_views photos 'left.png' 'right.png'\n"), std::string::npos) << run.err;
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
    // The pair at its original size, without the enlargement by photo(), is too small for the
    // views. That too is only a warning, and the view still comes out at full size.
    write_photo("left.png", grey("motorcycle_left.png"));
    write_photo("right.png", misaligned(grey("motorcycle_right.png"), 1, 1.01, 4));
    const testing_support::Run run = photos({"left.png", "right.png"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("raster_views: warning: the square both photos show is "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("it is enlarged"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir / "left.raw").size(), std::size_t(view_width) * view_width);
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

TEST_F(PhotoRoad, RefusesWhatItCannotReadWithTheReasonAndWritesNothing)
{
    SKIP_UNLESS_STEREO_PAIR();
    write_photo("left.png", photo("left"));
    // Six bytes, the number that the expected message quotes.
    testing_support::write_file(dir / "notes.jpg", Bytes{'n', 'o', 't', 'e', 's', '\n'});
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // Status 1 stands for a file that cannot be used, 2 for a wrong command line. The last case,
    // one photo without its partner, has an empty message, which means that its error text is not
    // compared.
    const std::vector<Case> cases{
        {{"left.png", "missing.jpg"}, 1, "raster_views: cannot open 'missing.jpg': No such file or directory\n"},
        {{"notes.jpg", "left.png"},
         1,
         "raster_views: cannot read 'notes.jpg' as a photo: OpenCV knows no picture format in its 6 bytes (JPEG, "
         "PNG and TIFF are read)\n"},
        {{"left.png", "left.png", "--near", "-3"},
         2,
         "raster_views: --near takes the pixels from 0 to 1000 that the nearest ground stands in front of the "
         "screen, not '-3' (see raster_views --help)\n"},
        {{"left.png"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const testing_support::Run run = photos(c.arguments);
        EXPECT_EQ(run.exit_status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(run.err, c.message);
        }
        // Checked after each case, since all of them share one directory: no view may have
        // appeared beside the two inputs.
        EXPECT_EQ(testing_support::names_in(dir.path()), (std::set<std::string>{"left.png", "notes.jpg"}));
    }
}

}  // namespace
