// The likely mistakes with an input that is still read as asked: a picture
// file instead of a raw raster, and a raster of wider samples. Each gives one
// warning line (relief.cpp also warns of a side answer that lights nothing);
// none changes a byte. And the hint at the end of the refusal of a file too
// short to read: what it is, and which tool makes the right one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/raw_file.hpp"

namespace relief {

// The bytes that make a warning about the file's kind, at most.
inline constexpr std::size_t signature_bytes = 8;

// The kind of picture file whose signature `head` (the file's first bytes)
// starts with ("TIFF", "PNG", "JPEG", "GIF", "BMP", "PNM"), or nothing. Each
// signature is long enough that a raw elevation model does not trip it: a
// BMP's must also give the file's own size.
[[nodiscard]] std::optional<std::string_view> picture_format(std::span<const std::uint8_t> head,
                                                             std::uint64_t file_size) noexcept;

// The warning for an input of `file_size` bytes where one raster is
// `raster_bytes`, or nothing when it is not longer.
[[nodiscard]] std::optional<std::string> long_input_warning(const std::string& name,
                                                            std::uint64_t file_size,
                                                            std::uint64_t raster_bytes,
                                                            std::string_view raster_size);

// The rasters that the programs and tools read, each made by its own tool.
enum class RasterKind {
    dem,       // 735 x 927 elevations, made by raster_dem or raster_terrain
    relief,    // 735 x 927, relief's shading of a DEM
    view,      // 1024 x 1024 grey, made by raster_views
    anaglyph,  // 1024 x 1024, made by anaglyph_init and anaglyph_merge
};

// What a file too short for a raster of `kind` most likely is, and which
// tool makes the right one, as the end of the message that refuses it
// ("; it looks like a PNG file, which raster_dem turns into a DEM"); or
// nothing for a file that is neither a picture nor a DEM. `head` is the
// file's first bytes.
[[nodiscard]] std::optional<std::string> short_input_hint(RasterKind kind, std::span<const std::uint8_t> head,
                                                          std::uint64_t file_size);

// raster::read_raster and File::require_whole_raster, whose refusal of a
// short file ends with its hint.
raster::platform::FileFacts read_raster(const std::string& path, raster::Raster& raster, RasterKind kind);
void require_whole_raster(const raster::File& file, RasterKind kind);

}  // namespace relief
