// Raw byte rasters and the files they are read from.
//
// A raw raster file has no header: rows follow each other from the first,
// pixels within a row from the first column, one unsigned byte per pixel.
// Pixel (r, c) of a raster `width` pixels wide lies at byte r * width + c.
//
//     byte 0                                   width - 1
//     +------------------------------------------------+
//     | row 0                                          |
//     | row 1                          (r, c) at r * width + c
//     | ...                                            |
//     | row height - 1                                 |
//     +------------------------------------------------+
//
// Every file is read and written as raw bytes: no byte value is ever
// translated. Every failure is thrown as a Failure (failure.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raster_size.hpp"

namespace raster {

// A raster in memory, in pages of its own that the system maps in one go
// (see platform::allocate_pages): the system copies file bytes into a
// page-aligned buffer markedly faster than into one at an odd offset, and
// faulting each page in on first touch costs more than the copy. Its bytes
// are about to be read from a file or computed, never used as they start.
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
    struct Release {
        std::size_t bytes;
        void operator()(std::uint8_t* pages) const noexcept { platform::release_pages(pages, bytes); }
    };

    RasterSize size_;
    std::unique_ptr<std::uint8_t[], Release> bytes_;
};

// A raster file, opened by name. Its expected size is part of it, so that
// every message about a short file gives the size expected.
class File {
public:
    enum class Mode {
        read,    // an existing file, read only
        update,  // an existing file, read and written in place, never emptied
    };

    // Throws OpenFailure when the file cannot be opened in that mode.
    File(std::string path, Mode mode, RasterSize raster);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // What the open file is (its identity, size, kind).
    [[nodiscard]] const platform::FileFacts& facts() const noexcept { return facts_; }

    // Throws unless the file is a regular file that holds at least the whole
    // raster, so that a short file is refused before any other is touched.
    void require_whole_raster() const;

    // Fills all of `bytes` from where the last read() ended. Throws when the
    // read fails, or ShortRaster when the file ends first.
    void read(std::span<std::uint8_t> bytes);

    // Reads or writes all of `bytes` at byte `offset`, apart from read().
    void read_at(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;

    // Closes the file; throws when that fails, since a failed close can mean
    // bytes that were never written. A File destroyed without close() is
    // closed quietly: that only happens on a failure already being reported.
    void close();

private:
    [[noreturn]] void fail(const char* doing) const;
    [[noreturn]] void fail_short(std::size_t size) const;

    std::string path_;
    RasterSize raster_;
    int descriptor_ = -1;
    platform::FileFacts facts_;
    std::size_t position_ = 0;
};

// Fills `raster` with the first bytes of the file at `path` and returns
// what the file is; throws as File does.
platform::FileFacts read_raster(const std::string& path, Raster& raster);

// "735 x 927": a raster size as every message gives it.
[[nodiscard]] std::string describe(RasterSize size);

// 'name' in a message.
[[nodiscard]] std::string quoted(const std::string& name);

}  // namespace raster
