// Photos in, matched points out, on OpenCV: the photo road's reading and
// matching, apart from its flow so that the tests measure views with them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "photos/stereo_geometry.hpp"

namespace photos {

// The photo at `name` as one grey byte a pixel, colour by its luminance,
// turned upright as its camera recorded. Throws raster::Failure, with the
// system's reason or what is wrong with the photo: empty, of no format read,
// cut short, declaring more pixels than are read, or too small to find
// points in.
[[nodiscard]] cv::Mat read_photo(const std::string& name);

struct Matching {
    std::vector<Match> matches;  // in full-size photo pixels, to a fraction of a pixel
    std::size_t left_features;
    std::size_t right_features;
    std::size_t paired;  // features paired by their descriptors alone
};

// The points both photos show: features found and paired on copies reduced
// to about 1200 pixels across, pairings far off the rows that most of them
// agree on set aside, and the rest refined on the full-size photos by
// correlation, to a fraction of a pixel.
[[nodiscard]] Matching match_photos(const cv::Mat& left, const cv::Mat& right);

}  // namespace photos
