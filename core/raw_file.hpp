// Raw byte rasters and the files they travel through.
//
// A raw raster file has no header: rows follow each other from the first,
// pixels within a row from the first column, one unsigned byte per pixel.
// Pixel (r, c) of a raster `width` pixels wide lies at byte r * width + c.
// Every stream here is binary: no byte value is ever translated.
//
// Every failure is thrown as `Failure`, whose message is one line that names
// the file (or the answer) and the reason; each program prefixes its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace raster {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// A raster in memory. Its bytes start indeterminate: each one is about to be
// read from a file or computed, so filling them first would be work for nothing.
class Raster {
public:
    explicit Raster(RasterSize size);

    [[nodiscard]] RasterSize size() const noexcept { return size_; }

    [[nodiscard]] std::span<std::uint8_t> bytes() noexcept { return {bytes_.get(), size_.bytes()}; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept
    {
        return {bytes_.get(), size_.bytes()};
    }

private:
    RasterSize size_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// A raster file, opened by name. Its expected size is part of it, so that
// every message about a short file gives the size expected.
class File {
public:
    enum class Mode {
        read,    // an existing file, read only
        update,  // an existing file, read and written in place, never emptied
    };

    // Throws when the file cannot be opened in that mode.
    File(std::string path, Mode mode, RasterSize raster);

    // Throws unless the file holds at least the whole raster. It reads almost
    // nothing, so a short file is refused before any other file is touched;
    // afterwards the file is at its first byte again.
    void require_whole_raster();

    // Fills all of `bytes` from the current position. Throws when the read
    // fails or the file ends first; the message then gives the file's size.
    void read(std::span<std::uint8_t> bytes);

    // Moves to byte `offset`. A file in update mode needs this between a read
    // and a write, in either order.
    void seek(std::size_t offset);

    // Writes every byte of `bytes`; throws when any of them cannot be written.
    void write(std::span<const std::uint8_t> bytes);

    // Flushes and closes the file; throws when that fails, since a failed
    // flush means bytes that were never written. A File that is destroyed
    // without close() is closed quietly: that only happens on a failure
    // already being reported.
    void close();

private:
    struct Closer {
        void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
    };

    [[noreturn]] void fail_short(std::size_t size) const;

    std::string path_;
    RasterSize raster_;
    std::size_t position_ = 0;
    std::unique_ptr<std::FILE, Closer> stream_;
};

// The whole raster read from the file at `path`, or written to it as its
// new content (see Replacement); throws as File and Replacement do.
void read_raster(const std::string& path, Raster& raster);
void write_raster(const std::string& path, const Raster& raster);

}  // namespace raster
