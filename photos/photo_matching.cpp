#include "photos/photo_matching.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "core/thread_pool.hpp"

namespace photos {

using raster::Failure;
using raster::quoted;

namespace {

// The photos read: big enough to find points in, and no larger than the
// decoder's own limit.
constexpr int smallest_photo = 64;
constexpr std::uint64_t most_photo_pixels = std::uint64_t(1) << 30;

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

namespace {

std::uint32_t big_endian_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// What is wrong with a PNG file that its decoder would only complain of:
// a header that declares more pixels than a photo is read with, or an end
// cut off; empty where nothing is.
std::string png_fault(const std::vector<std::uint8_t>& bytes)
{
    constexpr std::size_t header_end = 24;  // the signature, then IHDR's length, name, width and height
    if (bytes.size() < header_end) {
        return "it is a PNG file cut short, " + std::to_string(bytes.size()) + " bytes, before its header ends";
    }
    const std::uint64_t width = big_endian_at(bytes, 16);
    const std::uint64_t height = big_endian_at(bytes, 20);
    if (width * height > most_photo_pixels) {
        return "its PNG header declares " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the " + std::to_string(most_photo_pixels) + " a photo is read with";
    }
    constexpr std::array<std::uint8_t, 8> end_chunk{'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (bytes.size() < header_end + end_chunk.size() ||
        !std::equal(end_chunk.begin(), end_chunk.end(), bytes.end() - end_chunk.size())) {
        return "it is a PNG file cut short: its " + std::to_string(bytes.size()) + " bytes end before its last chunk";
    }
    return {};
}

// A JPEG file's picture ends with its end-of-image marker, after the
// segments of its headers and the start of its scan; what follows (a
// camera's trailer, a motion photo's video) is not the picture's. One cut
// short lacks the marker, and its decoder would give the rest grey. The
// scan's own bytes never hold the marker: a 0xFF there is followed by 0 or
// a restart's number.
std::string jpeg_fault(const std::vector<std::uint8_t>& bytes)
{
    constexpr std::uint8_t marker = 0xFF;
    constexpr std::uint8_t start_of_scan = 0xDA;
    constexpr std::uint8_t end_of_image = 0xD9;
    std::size_t at = 2;  // past the start-of-image marker
    while (at + 4 <= bytes.size() && bytes[at] == marker && bytes[at + 1] != start_of_scan) {
        at += 2 + (std::size_t(bytes[at + 2]) << 8 | bytes[at + 3]);  // a segment and its length
    }
    for (; at + 1 < bytes.size(); ++at) {
        if (bytes[at] == marker && bytes[at + 1] == end_of_image) {
            return {};
        }
    }
    return "it is a JPEG file cut short: its " + std::to_string(bytes.size()) +
           " bytes end before its end-of-image marker";
}

std::string no_fault(const std::vector<std::uint8_t>& /*bytes*/) { return {}; }

// The formats read: the first bytes that name each, and what is wrong with
// a file of it that its decoder would only complain of.
struct Format {
    const char* name;
    std::array<std::uint8_t, 4> start;
    std::size_t start_length;
    std::string (*fault)(const std::vector<std::uint8_t>& bytes);
};

constexpr std::array<Format, 4> formats{{{"PNG", {0x89, 'P', 'N', 'G'}, 4, png_fault},
                                         {"JPEG", {0xFF, 0xD8, 0xFF, 0}, 3, jpeg_fault},
                                         {"TIFF", {'I', 'I', 42, 0}, 4, no_fault},
                                         {"TIFF", {'M', 'M', 0, 42}, 4, no_fault}}};

// What a file's first bytes say it is, of the formats read; null for none.
const Format* format_of(const std::vector<std::uint8_t>& bytes)
{
    for (const Format& format : formats) {
        const auto start_end = format.start.begin() + std::ptrdiff_t(format.start_length);
        if (bytes.size() >= format.start_length && std::equal(format.start.begin(), start_end, bytes.begin())) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace

cv::Mat read_photo(const std::string& name)
{
    const std::vector<std::uint8_t> bytes = whole_file(name);
    const std::string cannot = "cannot read " + quoted(name) + " as a photo: ";
    if (bytes.empty()) {
        throw Failure(cannot + "the file is empty");
    }
    const Format* format = format_of(bytes);
    if (format == nullptr) {
        throw Failure(cannot + "its " + std::to_string(bytes.size()) +
                      " bytes are no JPEG, PNG or TIFF file, the formats read");
    }
    const std::string fault = format->fault(bytes);
    if (!fault.empty()) {
        throw Failure(cannot + fault);
    }
    cv::Mat photo;
    try {
        photo = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        photo.release();
    }
    if (photo.empty()) {
        throw Failure(cannot + "it is a " + format->name + " file that cannot be decoded: damaged, cut short, or of more "
                      "than " + std::to_string(most_photo_pixels) + " pixels");
    }
    if (photo.cols < smallest_photo || photo.rows < smallest_photo) {
        throw Failure(cannot + "it is " + std::to_string(photo.cols) + " x " + std::to_string(photo.rows) +
                      " pixels, fewer than the " + std::to_string(smallest_photo) + " x " +
                      std::to_string(smallest_photo) + " in which points in common are found");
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
    Features left_features;
    Features right_features;
    raster::side_by_side([&] { left_features = features_of(left); }, [&] { right_features = features_of(right); });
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
