#include "input_warnings.hpp"

#include <algorithm>
#include <array>

namespace relief {

namespace {

bool starts_with(std::span<const std::uint8_t> head, std::initializer_list<int> signature)
{
    return head.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), head.begin(),
                      [](int expected, std::uint8_t byte) { return expected == byte; });
}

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
    for (const std::uint64_t bytes_per_sample : {2, 4}) {
        if (file_size == bytes_per_sample * raster_bytes) {
            warning += "; at " + std::to_string(bytes_per_sample) + " bytes a pixel it may hold " +
                       std::to_string(8 * bytes_per_sample) + "-bit samples";
        }
    }
    return warning;
}

}  // namespace relief
