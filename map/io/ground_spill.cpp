// The first pass's grounds in a file of their own.
#include "map/io/ground_spill.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>

namespace map::io {

namespace {

// True where every elevation is a float's value exactly.
bool floats_hold(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(),
                       [](double e) { return double(static_cast<float>(e)) == e; });
}

}  // namespace

GroundSpill::GroundSpill(const std::string& output, std::size_t tiles) : kept_(tiles)
{
    open_ = tiles > 0 && raster::platform::make_scratch_beside(output, file_);
}

GroundSpill::~GroundSpill()
{
    if (open_) {
        (void)raster::platform::close_descriptor(file_.descriptor);
        if (!file_.name.empty()) {
            std::error_code error;
            std::filesystem::remove(file_.name, error);
        }
    }
}

void GroundSpill::keep(std::size_t tile, const map::TileGround& ground) noexcept
{
    if (!open_) {
        return;
    }
    try {
        const std::vector<double>& values = ground.elevations.values;
        Kept kept;
        kept.as_floats = floats_hold(values);
        kept.marks = std::find(ground.data.begin(), ground.data.end(), 0) != ground.data.end();
        std::vector<std::uint8_t> bytes;
        if (kept.as_floats) {
            std::vector<float> floats(values.begin(), values.end());
            bytes.resize(floats.size() * sizeof(float));
            std::memcpy(bytes.data(), floats.data(), bytes.size());
        } else {
            bytes.resize(values.size() * sizeof(double));
            std::memcpy(bytes.data(), values.data(), bytes.size());
        }
        if (kept.marks) {
            bytes.insert(bytes.end(), ground.data.begin(), ground.data.end());
            bytes.insert(bytes.end(), ground.outside.begin(), ground.outside.end());
        }
        {
            const std::scoped_lock hold(lock_);
            kept.offset = end_;
            end_ += bytes.size();
        }
        kept.kept = raster::platform::write_at(file_.descriptor, bytes, kept.offset);
        const std::scoped_lock hold(lock_);
        kept_[tile] = kept;
    } catch (...) {
        // Not kept: the second pass makes it again.
    }
}

void GroundSpill::keep_empty(std::size_t tile) noexcept
{
    if (!open_) {
        return;
    }
    const std::scoped_lock hold(lock_);
    kept_[tile].empty = true;
}

std::optional<std::optional<map::TileGround>> GroundSpill::take(std::size_t tile, int width, int height) const
{
    if (!open_) {
        return std::nullopt;
    }
    Kept kept;
    {
        const std::scoped_lock hold(lock_);
        kept = kept_[tile];
    }
    if (kept.empty) {
        return std::optional<map::TileGround>();
    }
    if (!kept.kept) {
        return std::nullopt;
    }
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t value_bytes = pixels * (kept.as_floats ? sizeof(float) : sizeof(double));
    std::vector<std::uint8_t> bytes(value_bytes + (kept.marks ? 2 * pixels : 0));
    if (raster::platform::read_at(file_.descriptor, bytes, kept.offset) != static_cast<long long>(bytes.size())) {
        return std::nullopt;
    }
    map::TileGround ground{dem::Grid{width, height, std::vector<double>(pixels)},
                           std::vector<std::uint8_t>(pixels, 1), std::vector<std::uint8_t>(pixels, 0)};
    if (kept.as_floats) {
        std::vector<float> floats(pixels);
        std::memcpy(floats.data(), bytes.data(), value_bytes);
        std::copy(floats.begin(), floats.end(), ground.elevations.values.begin());
    } else {
        std::memcpy(ground.elevations.values.data(), bytes.data(), value_bytes);
    }
    if (kept.marks) {
        std::copy_n(bytes.begin() + std::ptrdiff_t(value_bytes), pixels, ground.data.begin());
        std::copy_n(bytes.begin() + std::ptrdiff_t(value_bytes + pixels), pixels, ground.outside.begin());
    }
    return std::optional(std::move(ground));
}

}  // namespace map::io
