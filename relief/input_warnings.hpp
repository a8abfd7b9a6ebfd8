// The likely mistakes with an input that is still read as asked: a picture
// file instead of a raw raster, and a raster of wider samples. Each gives one
// warning line (relief.cpp also warns of a side answer that lights nothing);
// none changes a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace relief
