// The DEM's elevations from the read to the stretch: the read's pixels
// without data counted, then filled, then the range of all of them.
#include "road/elevations.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cmath>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "relief/dem_file.hpp"
#include "road/window_read.hpp"

namespace road {

using raster::Failure;
using raster::quoted;
using relief::dem_size;

Elevations read_elevations(const Input& input, const DemFrame& frame, gdal_support::Progress& progress)
{
    const dem::GroundBox& w = frame.window;
    Elevations elevations{window_values(input, frame, progress),
                          {w.xmin, w.width() / dem_size.width, 0, w.ymax, 0, -w.height() / dem_size.height},
                          {},
                          {},
                          {}};
    elevations.hole_pixels.resize(elevations.values.size());
    std::transform(elevations.values.begin(), elevations.values.end(), elevations.hole_pixels.begin(),
                   [](double value) { return std::isnan(value) ? 1 : 0; });
    if (std::all_of(elevations.hole_pixels.begin(), elevations.hole_pixels.end(),
                    [](auto hole) { return hole != 0; })) {
        throw Failure(quoted(input.name) + " holds no valid elevation in the window");
    }
    return elevations;
}

// Needs the elevations as read_elevations leaves them, with NaN still marking the holes;
// hole_pixels is not touched here and goes on marking them.
void fill_and_measure(Elevations& elevations, const Input& input, std::optional<double> outside_level,
                      const std::function<void(double)>& progress)
{
    elevations.holes = dem::fill_nodata({elevations.values, dem_size.width, dem_size.height}, outside_level, progress);
    const auto range = dem::exact_range(elevations.values);
    if (!range) {
        throw Failure("cannot fill the cells without data of " + quoted(input.name));
    }
    elevations.range = *range;
}

namespace {

// Marks of cells without data that exporters write without declaring them.
constexpr std::array<double, 4> usual_void_marks{-3.4028234663852886e38, -32768, -32767, -9999};

// Lower than this, pixels are as likely the blur of a void's mark as
// ground: half the highest of the usual marks, deeper than most seas.
constexpr double deepest_ground = usual_void_marks.back() / 2;

// A sample past this many entries is halved, keeping every other.
constexpr std::size_t largest_sample = std::size_t(1) << 20;

// The value in the fewest digits that read back as it: a float's, where it
// is one (as a float DEM's cells are).
std::string shortest_text(double value)
{
    std::array<char, 32> text{};
    const auto as_float = static_cast<float>(value);
    const auto written = double(as_float) == value
                             ? std::to_chars(text.data(), text.data() + text.size(), as_float)
                             : std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), written.ptr};
}

}  // namespace

void UndeclaredVoids::add(std::span<const double> values, std::size_t sampled)
{
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (const double value : values) {
        // NaN compares false: it changes neither.
        lowest = value < lowest ? value : lowest;
        highest = value > highest ? value : highest;
    }
    add(values, {lowest, highest}, sampled);
}

void UndeclaredVoids::add(std::span<const double> values, std::pair<double, double> extremes, std::size_t sampled)
{
    lowest_ = extremes.first < lowest_ ? extremes.first : lowest_;
    highest_ = extremes.second > highest_ ? extremes.second : highest_;
    const std::size_t stride = std::max<std::size_t>(1, values.size() / std::max<std::size_t>(sampled, 1));
    for (std::size_t i = 0; i < values.size(); i += stride) {
        if (!std::isnan(values[i])) {
            sample_.push_back(values[i]);
        }
    }
    if (sample_.size() > largest_sample) {
        for (std::size_t i = 0; 2 * i < sample_.size(); ++i) {
            sample_[i] = sample_[2 * i];
        }
        sample_.resize((sample_.size() + 1) / 2);
    }
}

void UndeclaredVoids::add(const UndeclaredVoids& other)
{
    lowest_ = std::min(lowest_, other.lowest_);
    highest_ = std::max(highest_, other.highest_);
    sample_.insert(sample_.end(), other.sample_.begin(), other.sample_.end());
    add(std::span<const double>(), 0);  // halved where it grew past its bound
}

bool UndeclaredVoids::marks_void(double value) const
{
    if (std::find(usual_void_marks.begin(), usual_void_marks.end(), value) != usual_void_marks.end()) {
        return true;
    }
    // A void's mark is one value however many cells hold it, though fewer
    // than half of them: the rest are the others.
    std::vector<double> others;
    others.reserve(sample_.size());
    std::copy_if(sample_.begin(), sample_.end(), std::back_inserter(others), [&](double e) { return e != value; });
    if (others.empty() || 2 * others.size() < sample_.size()) {
        return false;
    }
    std::sort(others.begin(), others.end());
    const auto at = [&](double share) { return others[std::size_t(share * double(others.size() - 1) + 0.5)]; };
    const double low = at(0.0005);
    const double high = at(0.9995);
    const double reach = 100 * std::max(high - low, 1.0);
    return value < low - reach || value > high + reach;
}

std::optional<UndeclaredVoids::End> UndeclaredVoids::suspect() const
{
    if (sample_.empty()) {
        return std::nullopt;
    }
    if (marks_void(lowest_)) {
        return End::lowest;
    }
    if (marks_void(highest_)) {
        return End::highest;
    }
    // Pixels that keep a cell's mean, or overshoot it, reach past the mark
    // of a void that they enlarge, which they hold too widely to stand out:
    // only the cells can tell such a void from a deep.
    if (lowest_ <= deepest_ground) {
        return End::lowest;
    }
    return std::nullopt;
}

void warn_of_undeclared_voids(const Input& input, const UndeclaredVoids& pixels)
{
    const std::optional<UndeclaredVoids::End> end = pixels.suspect();
    std::array<double, 2> cells{};
    if (!end || GDALComputeRasterMinMax(GDALGetRasterBand(input.file.get(), input.band), FALSE, cells.data()) !=
                    CE_None) {
        return;
    }
    const double value = *end == UndeclaredVoids::End::lowest ? cells[0] : cells[1];
    if (!pixels.marks_void(value)) {
        return;  // a pixel's blur of cells that the input declares as voids
    }
    const bool usual = std::find(usual_void_marks.begin(), usual_void_marks.end(), value) != usual_void_marks.end();
    raster::warn(quoted(input.name) + " holds " + shortest_text(value) + " among its elevations, " +
                 (usual ? "a usual mark of cells without data" : "far outside the rest of them") +
                 ", and declares no nodata value of it: if those cells are voids, give --nodata " +
                 shortest_text(value));
}

}  // namespace road
