#include "raw_file.hpp"

#include "replacement.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace raster {

namespace {

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void fail(std::string_view doing, const std::string& path, int error)
{
    throw Failure(std::string(doing) + " " + in_quotes(path) + ": " + std::strerror(error));
}

const char* fopen_mode(File::Mode mode)
{
    switch (mode) {
    case File::Mode::read: return "rb";
    case File::Mode::update: return "r+b";
    }
    return "rb";
}

}  // namespace

Raster::Raster(RasterSize size)
    : size_(size), bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size.bytes()))
{
}

File::File(std::string path, Mode mode, RasterSize raster) : path_(std::move(path)), raster_(raster)
{
    stream_.reset(std::fopen(path_.c_str(), fopen_mode(mode)));
    if (!stream_) {
        fail("cannot open", path_, errno);
    }
}

void File::fail_short(std::size_t size) const
{
    throw Failure(in_quotes(path_) + " holds " + std::to_string(size) + " bytes, expected " +
                  std::to_string(raster_.bytes()) + " (" + std::to_string(raster_.width) + " x " +
                  std::to_string(raster_.height) + ")");
}

void File::require_whole_raster()
{
    // A directory opens and claims an enormous end, so a first byte is read
    // to find out what the name really is.
    std::uint8_t first = 0;
    read(std::span(&first, 1));
    if (std::fseek(stream_.get(), 0, SEEK_END) != 0) {
        fail("cannot seek in", path_, errno);
    }
    const long end = std::ftell(stream_.get());
    if (end < 0) {
        fail("cannot seek in", path_, errno);
    }
    if (static_cast<unsigned long>(end) < raster_.bytes()) {
        fail_short(static_cast<std::size_t>(end));
    }
    seek(0);
}

void File::read(std::span<std::uint8_t> bytes)
{
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream_.get());
    position_ += got;
    if (got == bytes.size()) {
        return;
    }
    if (std::ferror(stream_.get())) {
        fail("cannot read", path_, errno);
    }
    fail_short(position_);
}

void File::seek(std::size_t offset)
{
    if (std::fseek(stream_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        fail("cannot seek in", path_, errno);
    }
    position_ = offset;
}

void File::write(std::span<const std::uint8_t> bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_.get()) != bytes.size()) {
        fail("cannot write", path_, errno);
    }
    position_ += bytes.size();
}

void File::close()
{
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0;
    const int flush_error = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed) {
        fail("cannot write", path_, flush_error);
    }
    if (!closed) {
        fail("cannot close", path_, errno);
    }
}

void read_raster(const std::string& path, Raster& raster)
{
    File file(path, File::Mode::read, raster.size());
    file.read(raster.bytes());
    file.close();
}

void write_raster(const std::string& path, const Raster& raster)
{
    Replacement file(path, Replacement::Missing::create_when_done, Replacement::Copies::more);
    file.write(raster.bytes());
    file.finish();
}

}  // namespace raster
