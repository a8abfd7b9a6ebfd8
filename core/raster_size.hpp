// The size of a raw raster, which no file stores: each program knows its
// rasters' sizes as constants.
#pragma once

#include <cstddef>

namespace raster {

struct RasterSize {
    int width;
    int height;

    [[nodiscard]] constexpr std::size_t bytes() const noexcept
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

// The rows of `raster` that make a band of about 64 KiB. A raster goes
// through a program band by band where it need not be in memory whole: each
// new page of memory costs a fault, and a band is still one call to read.
[[nodiscard]] constexpr RasterSize band_of(RasterSize raster) noexcept
{
    constexpr int band_bytes = 64 * 1024;
    return {raster.width, raster.width >= band_bytes ? 1 : band_bytes / raster.width};
}

}  // namespace raster
