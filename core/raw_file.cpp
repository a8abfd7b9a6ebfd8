/*
 * Opens raster files and moves their bytes through the platform layer, turning each failure it
 * finds into an exception that names the file. Sequential reads keep a running count of the bytes
 * read, while reads and writes at an offset leave that count alone. read_raster() joins the steps:
 * open, fill the memory, copy the facts, close.
 */
#include "core/raw_file.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace raster {

std::string quoted(const std::string& name) { return "'" + name + "'"; }

std::string describe(RasterSize size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

Raster::Raster(RasterSize size)
    : size_(size), bytes_(static_cast<std::uint8_t*>(platform::allocate_pages(size.bytes())), Release{size.bytes()})
{
    if (!bytes_) {
        throw std::bad_alloc();
    }
}

File::File(std::string path, Mode mode, RasterSize raster) : path_(std::move(path)), raster_(raster)
{
    descriptor_ = mode == Mode::read ? platform::open_for_reading(path_) : platform::open_for_update(path_);
    if (descriptor_ < 0) {
        // The reason is saved first, because building the message allocates memory and may change
        // errno.
        const int reason = errno;
        throw OpenFailure("cannot open " + quoted(path_) + ": " + std::strerror(reason), reason);
    }
    if (!platform::descriptor_facts(descriptor_, facts_)) {
        fail("cannot examine");
    }
}

File::~File()
{
    if (descriptor_ >= 0) {
        (void)platform::close_descriptor(descriptor_);
    }
}

void File::fail(const char* doing) const
{
    throw Failure(std::string(doing) + " " + quoted(path_) + ": " + std::strerror(errno));
}

void File::fail_short(std::size_t size) const
{
    throw ShortRaster(quoted(path_) + " holds " + std::to_string(size) + " bytes, expected " +
                          std::to_string(raster_.bytes()) + " (" + describe(raster_) + ")",
                      size);
}

void File::require_whole_raster() const
{
    if (!facts_.regular) {
        // A directory says why it cannot be read; a FIFO or a device, which
        // has no size to check first, cannot be read at an offset either.
        std::uint8_t first = 0;
        if (platform::read_at(descriptor_, std::span(&first, 1), 0) < 0 && errno != ESPIPE) {
            fail("cannot read");
        }
        throw Failure(quoted(path_) + " is not a regular file");
    }
    // Only a shorter file is refused; extra bytes are accepted. A raster of 735 x 927 needs 681345
    // bytes.
    if (facts_.size < raster_.bytes()) {
        fail_short(static_cast<std::size_t>(facts_.size));
    }
}

void File::read(std::span<std::uint8_t> bytes)
{
    const long long got = platform::read_all(descriptor_, bytes);
    if (got < 0) {
        fail("cannot read");
    }
    // The count advances before the check, so the message gives all that the file held, not just
    // this call's share: 65415 bytes read earlier and 100 now are reported as 65515.
    position_ += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < bytes.size()) {
        fail_short(position_);
    }
}

void File::read_at(std::uint64_t offset, std::span<std::uint8_t> bytes) const
{
    const long long got = platform::read_at(descriptor_, bytes, offset);
    if (got < 0) {
        fail("cannot read");
    }
    if (static_cast<std::size_t>(got) < bytes.size()) {
        fail_short(static_cast<std::size_t>(offset) + static_cast<std::size_t>(got));
    }
}

void File::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const
{
    if (!platform::write_at(descriptor_, bytes, offset)) {
        fail("cannot write");
    }
}

void File::close()
{
    // The descriptor is marked closed before the result is known, so that the destructor does not
    // close it again when this throws.
    if (!platform::close_descriptor(std::exchange(descriptor_, -1))) {
        fail("cannot close");
    }
}

platform::FileFacts read_raster(const std::string& path, Raster& raster)
{
    File file(path, File::Mode::read, raster.size());
    file.read(raster.bytes());
    // These facts date from the opening and are copied, since `file` is gone when the function
    // returns.
    const platform::FileFacts facts = file.facts();
    file.close();
    return facts;
}

}  // namespace raster
