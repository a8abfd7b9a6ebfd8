// The first pass's filled voids in a file of their own.
#include "map/io/ground_spill.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace map::io {

namespace {

// The room free in the folder of `output`, 0 where it cannot be told.
std::uint64_t free_room_beside(const std::string& output)
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(output, error).parent_path();
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    return error ? 0 : std::uint64_t(space.available);
}

}  // namespace

GroundSpill::GroundSpill(const std::string& output, std::size_t tiles, std::uint64_t map_pixels) : kept_(tiles)
{
    if (tiles == 0) {
        return;
    }
    bound_ = std::min(map_pixels / 4, free_room_beside(output) / 4);
    open_ = bound_ > 0 && raster::platform::make_scratch_beside(output, file_);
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

void GroundSpill::keep(std::size_t tile, const map::FilledVoids& filled) noexcept
{
    if (!open_ || filled.empty()) {
        return;
    }
    try {
        const std::uint64_t bytes = filled.size() * sizeof(double);
        Kept kept{0, filled.size()};
        {
            const std::scoped_lock hold(lock_);
            if (end_ + bytes > bound_) {
                return;  // filled again
            }
            kept.offset = end_;
            end_ += bytes;
        }
        std::vector<std::uint8_t> written(bytes);
        std::memcpy(written.data(), filled.data(), bytes);
        if (raster::platform::write_at(file_.descriptor, written, kept.offset)) {
            const std::scoped_lock hold(lock_);
            kept_[tile] = kept;
        }
    } catch (...) {
        // Not kept: the second pass fills it again.
    }
}

std::optional<map::FilledVoids> GroundSpill::take(std::size_t tile) const
{
    if (!open_) {
        return std::nullopt;
    }
    Kept kept;
    {
        const std::scoped_lock hold(lock_);
        kept = kept_[tile];
    }
    if (kept.count == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(kept.count * sizeof(double));
    if (raster::platform::read_at(file_.descriptor, bytes, kept.offset) != static_cast<long long>(bytes.size())) {
        return std::nullopt;
    }
    map::FilledVoids filled(kept.count);
    std::memcpy(filled.data(), bytes.data(), bytes.size());
    return filled;
}

std::uint64_t GroundSpill::size() const
{
    const std::scoped_lock hold(lock_);
    return end_;
}

}  // namespace map::io
