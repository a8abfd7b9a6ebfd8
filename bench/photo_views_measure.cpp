// Measures the finished views of `raster_views photos` in the working
// directory against the goals of the photo road, by matching them again as
// the tests do: the vertical parallax left, the window, the depth, the
// parallax against a true disparity, the anaglyph's edges and the dithered
// greys' local means.
//
// Usage: photo_views_measure REPORT LEFT_PHOTO [TRUTH.f32 WIDTH HEIGHT ACROSS DOWN]
// REPORT is the tool's standard output; LEFT_PHOTO the left eye's photo it
// was given; TRUTH the true disparity of the left photo before it was
// enlarged, WIDTH x HEIGHT little-endian floats, NaN where unknown, and
// ACROSS and DOWN the photo's enlargement across and down.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "anaglyph/anaglyph_files.hpp"
#include "anaglyph/merge.hpp"
#include "photos/photo_matching.hpp"
#include "photos/stereo_geometry.hpp"

namespace {

// The measures below take the views square.
constexpr int side = anaglyph::view_size.width;
static_assert(anaglyph::view_size.height == side);

cv::Mat view_in(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() != std::size_t(side) * side) {
        std::fprintf(stderr, "photo_views_measure: %s is no view\n", name.c_str());
        std::exit(1);
    }
    return cv::Mat(side, side, CV_8U, bytes.data()).clone();
}

struct Picture {
    double width, height, x, y;  // in the left photo
    int view_width, view_height;
    int left, top;  // the left view's picture in the view
    int frame_left;  // the screen's first column in the frame
    double fraction;  // of the baseline the views keep
};

Picture picture_in(const std::string& report_name)
{
    std::ifstream file(report_name);
    std::stringstream text;
    text << file.rdbuf();
    const std::string report = text.str();
    Picture picture{};
    const std::size_t at = report.find("views: the ");
    char word[16];
    double zoom = 0;
    if (at == std::string::npos ||
        std::sscanf(report.c_str() + at,
                    "views: the %lf x %lf photo pixels from (%lf, %lf) of the left photo that both show, %15s %lf "
                    "x to %d x %d at (%d, %d) in the 1024 x 1024 view, framed to the screen's columns %d",
                    &picture.width, &picture.height, &picture.x, &picture.y, word, &zoom, &picture.view_width,
                    &picture.view_height, &picture.left, &picture.top, &picture.frame_left) != 11) {
        std::fprintf(stderr, "photo_views_measure: no views line in %s\n", report_name.c_str());
        std::exit(1);
    }
    picture.x -= 0.5;
    picture.y -= 0.5;
    picture.fraction = 1;
    const std::size_t made_again = report.find("disparity at ");
    if (made_again != std::string::npos) {
        std::sscanf(report.c_str() + made_again, "disparity at %lf", &picture.fraction);
    }
    return picture;
}

double median_of(std::vector<double> values) { return photos::percentile(std::move(values), 0.5); }

// The greatest jump of each colour at the two first and last columns of
// its frame, over its median jump inside it.
void edges(const cv::Mat& left, const cv::Mat& right)
{
    std::vector<std::uint8_t> anaglyph(left.datastart, left.dataend);
    anaglyph::merge_view(anaglyph, {right.datastart, right.total()}, side, side, anaglyph::view_shift);
    for (const int shift : {4, 0}) {
        std::vector<double> jump(side, 0);
        std::vector<int> lit(side, 0);
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c) {
                const int level = anaglyph[std::size_t(r) * side + c] >> shift & 0x0F;
                lit[std::size_t(c)] += level > 1;
                if (c > 0) {
                    jump[std::size_t(c)] += std::abs(level - (anaglyph[std::size_t(r) * side + c - 1] >> shift & 0x0F));
                }
            }
        }
        int first = 0;
        int last = side - 1;
        while (first < side && lit[std::size_t(first)] == 0) {
            ++first;
        }
        while (last > first && lit[std::size_t(last)] == 0) {
            --last;
        }
        const double median = median_of({jump.begin() + first + 1, jump.begin() + last + 1});
        double worst = 0;
        for (const int c : {first + 1, first + 2, last - 1, last}) {
            worst = std::max(worst, jump[std::size_t(c)] / median);
        }
        std::printf("%s: frame columns %d to %d, the edge columns' jump at most %.2f x the median\n",
                    shift == 4 ? "red" : "green", first, last, worst);
    }
}

// The dithered left view's 9 x 9 means beside those of the photo's own
// picture reduced to the view, where that is smooth.
void local_means(const cv::Mat& left_view, const cv::Mat& photo, const Picture& picture)
{
    const cv::Rect in_photo(int(std::lround(picture.x)), int(std::lround(picture.y)), int(std::lround(picture.width)),
                            int(std::lround(picture.height)));
    cv::Mat reference;
    cv::resize(photo(in_photo & cv::Rect(0, 0, photo.cols, photo.rows)), reference,
               cv::Size(picture.view_width, picture.view_height), 0, 0, cv::INTER_AREA);
    cv::Mat view_part = left_view(cv::Rect(picture.left, picture.top, picture.view_width, picture.view_height));
    cv::Mat reference_mean, view_mean, square_mean, reference_float;
    reference.convertTo(reference_float, CV_32F);
    cv::blur(reference_float, reference_mean, cv::Size(9, 9));
    cv::blur(reference_float.mul(reference_float), square_mean, cv::Size(9, 9));
    cv::Mat view_float;
    view_part.convertTo(view_float, CV_32F);
    cv::blur(view_float, view_mean, cv::Size(9, 9));
    std::vector<double> differences;
    for (int r = 8; r < picture.view_height - 8; ++r) {
        for (int c = std::max(8, picture.frame_left - picture.left + 8); c < picture.view_width - 8; ++c) {
            const float mean = reference_mean.at<float>(r, c);
            const float spread = std::sqrt(std::max(0.0F, square_mean.at<float>(r, c) - mean * mean));
            if (spread < 2) {
                differences.push_back(std::abs(view_mean.at<float>(r, c) - mean));
            }
        }
    }
    std::printf("smooth areas: %zu pixels, their 9 x 9 mean off the photo's by %.2f median, %.2f at the 99th "
                "percentile, %.2f at most\n",
                differences.size(), median_of(differences), photos::percentile(differences, 0.99),
                photos::percentile(differences, 1));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 8) {
        std::fprintf(stderr, "usage: photo_views_measure REPORT LEFT_PHOTO [TRUTH.f32 WIDTH HEIGHT ACROSS DOWN]\n");
        return 2;
    }
    const cv::Mat left = view_in("left.raw");
    const cv::Mat right = view_in("right.raw");
    const Picture picture = picture_in(argv[1]);
    const photos::Matching matching = photos::match_photos(left, right);
    const photos::Homography same{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<photos::Match> used = photos::consistent_in_depth(
        photos::fit_alignment(matching.matches, {side, side}, {side, side}).used, same, 2.0);
    const std::vector<double> vertical = photos::magnitudes(photos::vertical_parallax(used, same));
    const std::vector<double> parallax = photos::horizontal_parallax(used, same);
    std::printf("matched again: %zu points\n", used.size());
    std::printf("vertical parallax: median %.2f px, 95th percentile %.2f px\n", median_of(vertical),
                photos::percentile(vertical, 0.95));
    std::printf("window: the nearest 0.5%% of the points %.2f px behind the screen\n",
                anaglyph::view_shift - photos::percentile(parallax, photos::nearest_points));
    std::printf("depth: %.2f px from the 1st to the 99th percentile\n", photos::depth_of(parallax));
    edges(left, right);
    local_means(left, cv::imread(argv[2], cv::IMREAD_GRAYSCALE), picture);
    if (argc == 8) {
        const int width = std::stoi(argv[4]);
        const int height = std::stoi(argv[5]);
        const double across = std::stod(argv[6]);
        const double down = std::stod(argv[7]);
        std::vector<float> truth(std::size_t(width) * height);
        std::ifstream(argv[3], std::ios::binary).read(reinterpret_cast<char*>(truth.data()), std::streamsize(truth.size() * 4));
        const double zoom = picture.view_width / picture.width;
        const int left_edge = picture.left;
        const int top_edge = picture.top;
        std::vector<std::pair<double, double>> pairs;  // measured, true in view pixels
        for (std::size_t i = 0; i < used.size(); ++i) {
            const double photo_x = picture.x + (used[i].left.x - left_edge + 0.5) / zoom - 0.5;
            const double photo_y = picture.y + (used[i].left.y - top_edge + 0.5) / zoom - 0.5;
            const int x = int(std::lround((photo_x + 0.5) / across - 0.5));
            const int y = int(std::lround((photo_y + 0.5) / down - 0.5));
            if (x >= 0 && x < width && y >= 0 && y < height && std::isfinite(truth[std::size_t(y) * width + x])) {
                pairs.push_back({parallax[i], truth[std::size_t(y) * width + x] * across * zoom});
            }
        }
        // The window's offset fitted, then what is left.
        const double fraction = picture.fraction;
        std::vector<double> offsets;
        for (const auto& [m, t] : pairs) {
            offsets.push_back(m - fraction * t);
        }
        const double offset = median_of(offsets);
        std::vector<double> residual;
        for (const auto& [m, t] : pairs) {
            residual.push_back(std::abs(m - fraction * t - offset));
        }
        std::printf("against %.3f of the true disparity: %zu points, off by %.2f px median, "
                    "%.2f px at the 90th percentile\n",
                    fraction, pairs.size(), median_of(residual), photos::percentile(residual, 0.9));
    }
    return 0;
}
