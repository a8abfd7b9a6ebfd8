/*
 * Writes each tile's pixels with a trailer that names their plan, and takes them back only if that
 * trailer matches. part_stamp gathers the plan's shared words into one text, PartStamp::of hashes
 * that text with a tile's row and column, and write_part stores the result. The reading side must
 * build the same text from the same line, grid and input, since read_part compares only the hash.
 */
#include "map/io/parts.hpp"

#include <array>
#include <cstdio>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "map/io/map_grid.hpp"

namespace map::io {

namespace {

constexpr std::array<std::uint8_t, 8> part_mark{'m', 'a', 'p', 'p', 'a', 'r', 't', '1'};

// FNV-1a: a fingerprint that tells plans apart, not a guard against forgery.
std::uint64_t fingerprint_of(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
        // hash would differ between platforms.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

std::string exact(double value)
{
    std::array<char, 32> text{};
    // 17 significant digits tell any two different doubles apart, so the slightest shift of the
    // grid changes the stamp.
    std::snprintf(text.data(), text.size(), "%.17g ", value);
    return text.data();
}

std::string tile_words(const map::Tile& tile)
{
    return std::to_string(tile.tile_row) + " " + std::to_string(tile.tile_column);
}

[[noreturn]] void refuse(const std::string& path, const map::Tile& tile, const std::string& reason)
{
    throw raster::Failure("the part " + raster::quoted(path) + " of tile " + tile_words(tile) + " " + reason +
                          ": run this plan's line of that tile; OUTPUT is as it was");
}

}  // namespace

std::uint64_t PartStamp::of(const map::Tile& tile) const
{
    return fingerprint_of(plan_ + "tile " + tile_words(tile));
}

PartStamp part_stamp(const map::Line& line, const MapGrid& grid)
{
    // Every word of the plan's lines but their tiles: the request as the
    // lines carry it, whatever options it has, and the first pass's findings.
    map::Line common = line;
    // Lines of one plan differ in their tiles, so these go; PartStamp::of adds the single tile
    // back.
    common.tiles.clear();
    std::string plan;
    for (const std::string& word : map::line_words(common)) {
        // The newline keeps word boundaries in the hash: "ab", "c" must not read as "a", "bc".
        plan += word + "\n";
    }
    raster::platform::FileFacts facts;
    if (raster::platform::file_facts(line.request.input, facts) && facts.exists) {
        plan += std::to_string(facts.size) + " bytes, changed " + std::to_string(facts.modified) + "\n";
    }
    plan += "grid " + std::to_string(grid.width) + " " + std::to_string(grid.height) + " ";
    for (const double g : grid.geotransform) {
        plan += exact(g);
    }
    return PartStamp(plan + grid.wkt + "\n");
}

void write_part(const std::string& path, std::span<const std::uint8_t> pixels, std::uint64_t fingerprint, bool kept)
{
    std::array<std::uint8_t, part_trailer_bytes> trailer{};
    std::copy(part_mark.begin(), part_mark.end(), trailer.begin());
    for (std::size_t i = 0; i < 8; ++i) {
        // Lowest byte first on any processor: 0x0102 is stored as 2, 1, then six zeros.
        trailer[8 + i] = static_cast<std::uint8_t>(fingerprint >> (8 * i));
    }
    trailer[16] = kept ? 1 : 0;
    raster::Replacement file(path, raster::Replacement::Missing::create_when_done);
    file.write(pixels);
    file.write(trailer);
    file.finish();
}

Part read_part(const std::string& path, const map::Tile& tile, std::size_t bytes, std::uint64_t fingerprint)
{
    raster::platform::FileFacts facts;
    if (raster::platform::file_facts(path, facts) && !facts.exists) {
        refuse(path, tile, "is missing");
    }
    // Checked before the buffer is allocated and read: 5000 bytes of pixels need a file of exactly
    // 5024.
    if (facts.exists && facts.regular && facts.size != bytes + part_trailer_bytes) {
        refuse(path, tile, "holds " + std::to_string(facts.size) + " bytes, not the " +
                               std::to_string(bytes + part_trailer_bytes) + " of this plan's tile");
    }
    raster::Raster whole({int(bytes + part_trailer_bytes), 1});
    (void)raster::read_raster(path, whole);
    const std::span<const std::uint8_t> trailer = whole.bytes().subspan(bytes);
    std::uint64_t stamped = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // Widened before the shift, as a byte promoted to int cannot be shifted by up to 56 bits.
        stamped |= std::uint64_t(trailer[8 + i]) << (8 * i);
    }
    if (!std::equal(part_mark.begin(), part_mark.end(), trailer.begin()) || stamped != fingerprint) {
        refuse(path, tile, "was made by another plan (another input, grid, step, scale, light or tile)");
    }
    // Copies the pixels alone, leaving the trailer behind.
    return {std::vector<std::uint8_t>(whole.bytes().begin(), whole.bytes().begin() + std::ptrdiff_t(bytes)),
            trailer[16] != 0};
}

}  // namespace map::io
