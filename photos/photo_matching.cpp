#include "photos/photo_matching.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/failure.hpp"
#include "core/raw_file.hpp"

namespace photos {

using raster::Failure;
using raster::quoted;

namespace {

std::vector<std::uint8_t> whole_file(const std::string& name)
{
    const auto close = [](std::FILE* file) { std::fclose(file); };
    errno = 0;
    std::unique_ptr<std::FILE, decltype(close)> file(std::fopen(name.c_str(), "rb"), close);
    if (!file) {
        throw Failure("cannot open " + quoted(name) + ": " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get())) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(file.get()) != 0 || std::fclose(file.release()) != 0) {
        throw Failure("cannot read " + quoted(name) + ": " + std::strerror(errno));
    }
    return bytes;
}

}  // namespace

cv::Mat read_photo(const std::string& name)
{
    const std::vector<std::uint8_t> bytes = whole_file(name);
    cv::Mat photo;
    try {
        photo = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception& failure) {
        throw Failure("cannot read " + quoted(name) + " as a photo: " + failure.err);
    }
    if (photo.empty()) {
        throw Failure("cannot read " + quoted(name) + " as a photo: OpenCV knows no picture format in its " +
                      std::to_string(bytes.size()) + " bytes (JPEG, PNG and TIFF are read)");
    }
    return photo;
}

namespace {

// Features are found on copies about this wide: enough for the alignment,
// and a fraction of the time of a full-size photo.
constexpr int working_size = 1200;
constexpr int features_wanted = 5000;
// A pairing counts when its best partner is clearly better than the next.
constexpr float ratio = 0.8F;
// Pixels of the reduced copy off its row that a pairing may stand before
// it is refined, turn, scale and keystone taken out.
constexpr double row_tolerance = 2.0;
// The correlation's patch (half a side) and the least correlation kept.
constexpr int patch_radius = 10;
constexpr double least_correlation = 0.8;

struct Features {
    std::vector<cv::KeyPoint> points;
    cv::Mat descriptors;
    double scale;  // full-size pixels a reduced pixel
};

Features features_of(const cv::Mat& photo)
{
    Features features;
    features.scale = std::max(1.0, double(std::max(photo.cols, photo.rows)) / working_size);
    cv::Mat reduced = photo;
    if (features.scale > 1) {
        const cv::Size size(int(std::lround(photo.cols / features.scale)),
                            int(std::lround(photo.rows / features.scale)));
        cv::resize(photo, reduced, size, 0, 0, cv::INTER_AREA);
        features.scale = double(photo.cols) / reduced.cols;
    }
    cv::ORB::create(features_wanted)->detectAndCompute(reduced, cv::noArray(), features.points, features.descriptors);
    return features;
}

Point full_size(const cv::Point2f& reduced, double scale)
{
    return {(reduced.x + 0.5) * scale - 0.5, (reduced.y + 0.5) * scale - 0.5};
}

// Where a peak between three samples lies, from -0.5 to 0.5 of a step.
double peak_offset(float before, float at, float after)
{
    const double curvature = before - 2.0 * at + after;
    return curvature < 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
}

// The right photo's point that correlates best with the left photo's
// patch around `left`, searched within `reach` pixels of `guess`.
std::optional<Match> refined(const cv::Mat& left, const cv::Mat& right, Point left_point, Point guess, int reach)
{
    const int lx = int(std::lround(left_point.x));
    const int ly = int(std::lround(left_point.y));
    const int rx = int(std::lround(guess.x));
    const int ry = int(std::lround(guess.y));
    const int around = patch_radius + reach;
    if (lx < patch_radius || ly < patch_radius || lx + patch_radius >= left.cols || ly + patch_radius >= left.rows ||
        rx < around || ry < around || rx + around >= right.cols || ry + around >= right.rows) {
        return std::nullopt;
    }
    const cv::Mat patch =
        left(cv::Rect(lx - patch_radius, ly - patch_radius, 2 * patch_radius + 1, 2 * patch_radius + 1));
    const cv::Mat searched = right(cv::Rect(rx - around, ry - around, 2 * around + 1, 2 * around + 1));
    cv::Mat correlation;
    cv::matchTemplate(searched, patch, correlation, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(correlation, nullptr, &best, nullptr, &at);
    if (best < least_correlation || at.x == 0 || at.y == 0 || at.x == correlation.cols - 1 ||
        at.y == correlation.rows - 1) {
        return std::nullopt;  // weak, or at the edge of the search: no true peak
    }
    const auto c = [&](int x, int y) { return correlation.at<float>(y, x); };
    const double dx = peak_offset(c(at.x - 1, at.y), c(at.x, at.y), c(at.x + 1, at.y));
    const double dy = peak_offset(c(at.x, at.y - 1), c(at.x, at.y), c(at.x, at.y + 1));
    return Match{{double(lx), double(ly)}, {rx - reach + at.x + dx, ry - reach + at.y + dy}};
}

}  // namespace

Matching match_photos(const cv::Mat& left, const cv::Mat& right)
{
    std::future<Features> right_search = std::async(std::launch::async, [&] { return features_of(right); });
    const Features left_features = features_of(left);
    const Features right_features = right_search.get();
    Matching matching{{}, left_features.points.size(), right_features.points.size(), 0};
    if (left_features.points.empty() || right_features.points.empty()) {
        return matching;
    }

    std::vector<std::vector<cv::DMatch>> candidates;
    cv::BFMatcher(cv::NORM_HAMMING).knnMatch(left_features.descriptors, right_features.descriptors, candidates, 2);
    std::vector<cv::Point2f> left_points;
    std::vector<cv::Point2f> right_points;
    for (const std::vector<cv::DMatch>& pair : candidates) {
        if (pair.size() == 2 && pair[0].distance < ratio * pair[1].distance) {
            left_points.push_back(left_features.points[std::size_t(pair[0].queryIdx)].pt);
            right_points.push_back(right_features.points[std::size_t(pair[0].trainIdx)].pt);
        }
    }
    matching.paired = left_points.size();
    std::vector<Match> paired;
    for (std::size_t i = 0; i < left_points.size(); ++i) {
        paired.push_back(
            {full_size(left_points[i], left_features.scale), full_size(right_points[i], right_features.scale)});
    }
    // At full size a reduced pixel spans `scale` pixels, and a feature found
    // on a coarse level of the reduced copy's pyramid a few of those.
    const double scale = std::max(left_features.scale, right_features.scale);
    const std::vector<Match> agreeing =
        agreeing_matches(paired, {left.cols, left.rows}, {right.cols, right.rows}, row_tolerance * scale);
    const int reach = int(std::ceil(2 * scale)) + 2;
    std::vector<std::optional<Match>> found(agreeing.size());
    cv::parallel_for_(cv::Range(0, int(agreeing.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const Match& match = agreeing[std::size_t(i)];
            found[std::size_t(i)] = refined(left, right, match.left, match.right, reach);
        }
    });
    for (const std::optional<Match>& match : found) {
        if (match) {
            matching.matches.push_back(*match);
        }
    }
    return matching;
}

}  // namespace photos
