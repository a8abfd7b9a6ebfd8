/*
 * Recognises likely mistakes with an input file and puts them into words. Both checked readers
 * start from a refusal of a too-short file: they take up to eight of its first bytes, have them
 * and the byte count matched against picture signatures and the DEM's size, and throw the refusal
 * again with the hint appended. With no hint, the original exception goes on unchanged. The text
 * for an overlong file is only returned, so the caller decides what to do with it.
 */
#include "relief/input_warnings.hpp"

#include <algorithm>
#include <array>

#include "relief/dem_file.hpp"

namespace relief {

namespace {

// The length test comes first because std::equal reads as many bytes of head as the signature has;
// a shorter head is simply no match. Bytes compare as ints from 0 to 255, so 0x89 matches.
bool starts_with(std::span<const std::uint8_t> head, std::initializer_list<int> signature)
{
    return head.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), head.begin(),
                      [](int expected, std::uint8_t byte) { return expected == byte; });
}

// The caller must make sure that head holds at + 4 bytes. Each byte is widened before its shift,
// which keeps a high top byte out of the sign bit of an int. Bytes 36 04 01 00 (hex) give 0x10436,
// or 66614.
std::uint32_t little_endian_at(std::span<const std::uint8_t> head, std::size_t at)
{
    return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 |
           std::uint32_t(head[at + 2]) << 16 | std::uint32_t(head[at + 3]) << 24;
}

bool is_blank(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

}  // namespace

std::optional<std::string_view> picture_format(std::span<const std::uint8_t> head,
                                               std::uint64_t file_size) noexcept
{
    if (starts_with(head, {'I', 'I', '*', 0}) || starts_with(head, {'M', 'M', 0, '*'})) {
        return "TIFF";
    }
    if (starts_with(head, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
        return "PNG";
    }
    // After the start-of-image marker comes another marker: FF and one of C0 ... FE.
    if (starts_with(head, {0xFF, 0xD8, 0xFF}) && head.size() >= 4 && head[3] >= 0xC0 && head[3] != 0xFF) {
        return "JPEG";
    }
    if (starts_with(head, {'G', 'I', 'F', '8', '7', 'a'}) || starts_with(head, {'G', 'I', 'F', '8', '9', 'a'})) {
        return "GIF";
    }
    // The size field takes up bytes 2 to 5, hence the six-byte minimum.
    if (starts_with(head, {'B', 'M'}) && head.size() >= 6 && little_endian_at(head, 2) == file_size) {
        return "BMP";
    }
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && is_blank(head[2])) {
        return "PNM";
    }
    return std::nullopt;
}

std::optional<std::string> long_input_warning(const std::string& name, std::uint64_t file_size,
                                              std::uint64_t raster_bytes, std::string_view raster_size)
{
    if (file_size <= raster_bytes) {
        return std::nullopt;
    }
    std::string warning = "'" + name + "' holds " + std::to_string(file_size) + " bytes, more than one " +
                          std::string(raster_size) + " raster; only its first " +
                          std::to_string(raster_bytes) + " bytes are read";
    // Only an exact multiple adds this clause: for a raster of 681345 bytes, a file of 1362690
    // suggests 16-bit samples, and one byte more suggests nothing.
    for (const std::uint64_t bytes_per_sample : {2, 4}) {
        if (file_size == bytes_per_sample * raster_bytes) {
            warning += "; at " + std::to_string(bytes_per_sample) + " bytes a pixel it may hold " +
                       std::to_string(8 * bytes_per_sample) + "-bit samples";
        }
    }
    return warning;
}

std::optional<std::string> short_input_hint(RasterKind kind, std::span<const std::uint8_t> head,
                                            std::uint64_t file_size)
{
    // The signature is tested before the size, so a picture that happens to be as long as a DEM is
    // still called a picture.
    if (const auto format = picture_format(head, file_size)) {
        const std::string picture = "; it looks like a " + std::string(*format) + " file";
        switch (kind) {
        case RasterKind::dem:
            return picture + ", which raster_dem turns into a DEM";
        case RasterKind::relief:
            return picture + ", which raster_dem turns into a DEM for relief to shade";
        case RasterKind::view:
            return picture + ", not a raw view; raster_views makes the views";
        case RasterKind::anaglyph:
            return picture + ", not a raw anaglyph; anaglyph_init and anaglyph_merge make one from two views";
        }
    }
    // Only the 1024 x 1024 rasters are longer than a DEM.
    if (file_size == dem_size.bytes() && (kind == RasterKind::view || kind == RasterKind::anaglyph)) {
        return "; it is the size of a " + raster::describe(dem_size) +
               " DEM or relief, of which raster_views pair makes the two views" +
               (kind == RasterKind::anaglyph ? " for anaglyph_init and anaglyph_merge" : "");
    }
    return std::nullopt;
}

raster::platform::FileFacts read_raster(const std::string& path, raster::Raster& raster, RasterKind kind)
{
    try {
        return raster::read_raster(path, raster);
    } catch (const raster::ShortRaster& short_input) {
        // Limited to the bytes that were read, since the rest of the raster did not come from the
        // file.
        const auto head = raster.bytes().first(std::min(signature_bytes, short_input.bytes_read));
        if (const auto hint = short_input_hint(kind, head, short_input.bytes_read)) {
            throw raster::ShortRaster(short_input.what() + *hint, short_input.bytes_read);
        }
        throw;
    }
}

void require_whole_raster(const raster::File& file, RasterKind kind)
{
    try {
        file.require_whole_raster();
    } catch (const raster::ShortRaster& short_input) {
        // No raster has been filled here, so the head is read from the file itself.
        std::array<std::uint8_t, signature_bytes> bytes{};
        const auto head = std::span(bytes).first(std::min(signature_bytes, short_input.bytes_read));
        // A head that cannot be read leaves the refusal without its hint.
        const bool head_read = [&] {
            try {
                file.read_at(0, head);
                return true;
            } catch (const raster::Failure&) {
                return false;
            }
        }();
        if (const auto hint = head_read ? short_input_hint(kind, head, short_input.bytes_read) : std::nullopt) {
            throw raster::ShortRaster(short_input.what() + *hint, short_input.bytes_read);
        }
        // The inner handler has ended by now, so this rethrows the ShortRaster and not a read
        // failure.
        throw;
    }
}

}  // namespace relief
