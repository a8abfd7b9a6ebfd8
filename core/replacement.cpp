#include "replacement.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "raw_file.hpp"

namespace raster {

namespace {

// Removes a temporary that will not be published; quiet, since it only
// happens on a failure that is already being reported.
void discard(platform::Temporary& temporary) noexcept
{
    const int error = errno;
    if (temporary.descriptor >= 0) {
        (void)platform::close_descriptor(temporary.descriptor);
        temporary.descriptor = -1;
    }
    if (!temporary.name.empty()) {
        std::remove(temporary.name.c_str());
        temporary.name.clear();
    }
    errno = error;
}

}  // namespace

Replacement::Replacement(std::string path, Missing missing, Copies copies)
    : path_(std::move(path)), old_(platform::file_facts(path_)), copies_(copies)
{
    if (old_.exists || missing == Missing::create_now) {
        // Opening the file for writing, without emptying it, finds every
        // reason it could not be written (permissions, a directory) now.
        const int probe = platform::open_for_writing(path_, missing == Missing::create_now);
        if (probe < 0) {
            fail("cannot create");
        }
        if (!old_.exists) {
            old_ = platform::file_facts(path_);  // the file just made
        }
        in_place_ = !old_.regular || old_.links > 1;
        if (!platform::find_link_target(path_, target_)) {
            const int error = errno;
            (void)platform::close_descriptor(probe);
            errno = error;
            fail("cannot follow the links of");
        }
        if (in_place_) {
            in_place_descriptor_ = probe;
        } else if (!platform::close_descriptor(probe)) {
            fail("cannot close");
        }
    } else {
        target_ = path_;
    }
}

Replacement::~Replacement()
{
    discard(temporary_);
    if (in_place_descriptor_ >= 0) {
        (void)platform::close_descriptor(in_place_descriptor_);
    }
}

void Replacement::fail(const char* doing) const
{
    throw Failure(std::string(doing) + " '" + path_ + "': " + std::strerror(errno));
}

int Replacement::descriptor() const noexcept
{
    return in_place_ ? in_place_descriptor_ : temporary_.descriptor;
}

void Replacement::start()
{
    started_ = true;
    if (in_place_) {
        return;
    }
    if (platform::make_temporary_beside(target_, temporary_)) {
        return;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS) {
        fail("cannot create a new file beside");
    }
    // No new file can be made in that directory, but the file itself may
    // still be written.
    in_place_ = true;
    in_place_descriptor_ = platform::open_for_writing(path_, true);
    if (in_place_descriptor_ < 0) {
        fail("cannot create");
    }
}

void Replacement::write(std::span<const std::uint8_t> bytes)
{
    if (!started_) {
        start();
    }
    if (!platform::write_all(descriptor(), bytes)) {
        fail("cannot write");
    }
    written_ += bytes.size();
}

void Replacement::finish()
{
    if (!started_) {
        start();
    }
    const bool only_copy = copies_ == Copies::only_this;
    if (in_place_) {
        const int descriptor = std::exchange(in_place_descriptor_, -1);
        // A missing file rewritten in place is one that start() has just made.
        const bool regular = !old_.exists || old_.regular;
        const bool written = !regular || (platform::truncate_to(descriptor, written_) &&
                                          (!only_copy || platform::flush_to_disk(descriptor)));
        const int error = errno;
        const bool closed = platform::close_descriptor(descriptor);
        if (!written) {
            errno = error;
            fail("cannot write");
        }
        if (!closed) {
            fail("cannot close");
        }
        return;
    }
    if (!platform::take_over_permissions(temporary_.descriptor, old_)) {
        fail("cannot give the new file the permissions of");
    }
    if (only_copy && !platform::flush_to_disk(temporary_.descriptor)) {
        fail("cannot write");
    }
    if (!platform::publish(temporary_, target_)) {
        fail("cannot replace");
    }
    temporary_.name.clear();
    if (only_copy && !platform::flush_directory_of(target_)) {
        fail("cannot write the directory of");
    }
}

}  // namespace raster
