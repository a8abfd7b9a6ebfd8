// The first pass's filled voids, or a warped map's grounds, in a file of
// their own.
#include "map/io/ground_spill.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace map::io {

namespace {

// The room free in the folder of `output`, 0 where it cannot be told.
std::uint64_t free_room_beside(const std::string& output)
{
    // Both calls report through the one error code: a folder that can't be resolved comes out as
    // an empty path, on which space() fails in turn. A failed space() sets its figures to the
    // largest value, so the code must be tested before they are used.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(output, error).parent_path();
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    return error ? 0 : std::uint64_t(space.available);
}

// True where every elevation is a float's value exactly.
bool floats_hold(const std::vector<double>& values)
{
    // One value that does not survive the round trip sends the whole tile to doubles: 0.5
    // survives, 0.1 does not, and neither does a NaN, which equals nothing.
    return std::all_of(values.begin(), values.end(), [](double e) { return double(static_cast<float>(e)) == e; });
}

template <class Value>
void append(std::vector<std::uint8_t>& bytes, const std::vector<Value>& values)
{
    // The values go in as they lie in memory, with no count or type stored: the reader must know
    // both from elsewhere.
    const std::size_t at = bytes.size();
    bytes.resize(at + values.size() * sizeof(Value));
    std::memcpy(bytes.data() + at, values.data(), values.size() * sizeof(Value));
}

}  // namespace

GroundSpill::GroundSpill(const std::string& output, std::size_t tiles, std::uint64_t map_pixels, bool warped)
    : grounds_(warped), kept_(tiles)
{
    // With no tiles the bound stays 0 and the file unopened, so that every keep does nothing and
    // every take returns nothing.
    if (tiles == 0) {
        return;
    }
    const std::uint64_t room = free_room_beside(output) / 4;
    // A map of 6400 x 6400 pixels may keep 10,240,000 bytes of filled voids, which is 1,280,000
    // doubles, if a quarter of the free room is no less.
    bound_ = warped ? room : std::min(map_pixels / 4, room);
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

void GroundSpill::write(std::size_t tile, Kept kept, const std::vector<std::uint8_t>& bytes) noexcept
{
    kept.bytes = bytes.size();
    {
        // Only the claim of a range is made under the lock. Threads then write to ranges that do
        // not overlap, at the same time.
        const std::scoped_lock hold(lock_);
        if (end_ + bytes.size() > bound_) {
            return;  // made again
        }
        kept.offset = end_;
        end_ += bytes.size();
    }
    // The tile's entry is set only after its bytes are written, so that a take never finds an
    // entry whose write is unfinished. A failed write leaves the entry as it was, and its range is
    // not given out again.
    if (raster::platform::write_at(file_.descriptor, bytes, kept.offset)) {
        const std::scoped_lock hold(lock_);
        kept_[tile] = kept;
    }
}

std::optional<std::vector<std::uint8_t>> GroundSpill::read(const Kept& kept) const
{
    std::vector<std::uint8_t> bytes(kept.bytes);
    if (raster::platform::read_at(file_.descriptor, bytes, kept.offset) != static_cast<long long>(bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

void GroundSpill::keep(std::size_t tile, const map::FilledVoids& filled) noexcept
{
    if (!open_ || grounds_ || filled.empty()) {
        return;
    }
    try {
        std::vector<std::uint8_t> bytes;
        append(bytes, filled);
        write(tile, {}, bytes);
    } catch (...) {
        // Not kept: the second pass fills it again.
    }
}

void GroundSpill::keep(std::size_t tile, const std::optional<map::TileGround>& ground) noexcept
{
    if (!open_ || !grounds_) {
        return;
    }
    // A tile without data takes no room in the file, so it is noted even when the bound is
    // reached.
    if (!ground) {
        const std::scoped_lock hold(lock_);
        kept_[tile].empty = true;
        return;
    }
    try {
        Kept kept;
        kept.as_floats = floats_hold(ground->elevations.values);
        // Without marks, take_ground gives back data all 1 and outside all 0.
        kept.marks = std::find(ground->data.begin(), ground->data.end(), 0) != ground->data.end();
        std::vector<std::uint8_t> bytes;
        if (kept.as_floats) {
            append(bytes, std::vector<float>(ground->elevations.values.begin(), ground->elevations.values.end()));
        } else {
            append(bytes, ground->elevations.values);
        }
        if (kept.marks) {
            append(bytes, ground->data);
            append(bytes, ground->outside);
        }
        write(tile, kept, bytes);
    } catch (...) {
        // Not kept: the second pass makes it again.
    }
}

std::optional<map::FilledVoids> GroundSpill::take_voids(std::size_t tile) const
{
    if (!open_ || grounds_) {
        return std::nullopt;
    }
    Kept kept;
    {
        const std::scoped_lock hold(lock_);
        kept = kept_[tile];
    }
    // An entry of 0 bytes stands both for a tile that had no voids and for one that was not kept;
    // the caller gets nothing for either.
    const std::optional<std::vector<std::uint8_t>> bytes = kept.bytes > 0 ? read(kept) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    map::FilledVoids filled(bytes->size() / sizeof(double));
    std::memcpy(filled.data(), bytes->data(), bytes->size());
    return filled;
}

std::optional<std::optional<map::TileGround>> GroundSpill::take_ground(std::size_t tile, int width, int height) const
{
    if (!open_ || !grounds_) {
        return std::nullopt;
    }
    Kept kept;
    {
        const std::scoped_lock hold(lock_);
        kept = kept_[tile];
    }
    // The outer optional is set and the inner one empty: known to hold no data, as against
    // nullopt, not kept.
    if (kept.empty) {
        return std::optional<map::TileGround>();
    }
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t value_bytes = pixels * (kept.as_floats ? sizeof(float) : sizeof(double));
    // The length must be the one this width and height call for: 100 x 100 pixels as floats with
    // marks are 40,000 + 20,000 bytes. An entry never written has 0 and fails here too.
    const std::optional<std::vector<std::uint8_t>> bytes =
        kept.bytes == value_bytes + (kept.marks ? 2 * pixels : 0) ? read(kept) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    map::TileGround ground{dem::Grid{width, height, std::vector<double>(pixels)}, std::vector<std::uint8_t>(pixels, 1),
                           std::vector<std::uint8_t>(pixels, 0)};
    if (kept.as_floats) {
        std::vector<float> floats(pixels);
        std::memcpy(floats.data(), bytes->data(), value_bytes);
        std::copy(floats.begin(), floats.end(), ground.elevations.values.begin());
    } else {
        std::memcpy(ground.elevations.values.data(), bytes->data(), value_bytes);
    }
    if (kept.marks) {
        // The order is the one keep wrote: elevations, then data, then outside, a byte a pixel for
        // each of the last two.
        std::copy_n(bytes->begin() + std::ptrdiff_t(value_bytes), pixels, ground.data.begin());
        std::copy_n(bytes->begin() + std::ptrdiff_t(value_bytes + pixels), pixels, ground.outside.begin());
    }
    return std::optional(std::move(ground));
}

std::uint64_t GroundSpill::size() const
{
    const std::scoped_lock hold(lock_);
    // Counts every range claimed, including those whose write failed.
    return end_;
}

}  // namespace map::io
