#include "replacement.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace raster {

namespace {

// Removes a temporary that will not be published; quiet, since it only
// happens on a failure that is already being reported, or on the way to
// writing in place.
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

// Permission bits that writing to a file can clear.
constexpr unsigned set_id_bits = 06000;

}  // namespace

Replacement::Replacement(std::string path, Missing missing, const platform::FileFacts& source)
    : path_(std::move(path))
{
    if (!platform::file_facts(path_, old_)) {
        fail("cannot examine");
    }
    if (!old_.exists && missing == Missing::create_when_done) {
        target_ = path_;
        return;
    }
    // Opening the file for writing, without emptying it, finds every reason
    // it could not be written (permissions, a directory) now.
    const int probe = platform::open_for_writing(path_, !old_.exists);
    if (probe < 0) {
        fail("cannot create");
    }
    const auto close_probe_and_fail = [&](const char* doing) {
        const int error = errno;
        (void)platform::close_descriptor(probe);
        errno = error;
        fail(doing);
    };
    if (!old_.exists && !platform::descriptor_facts(probe, old_)) {
        close_probe_and_fail("cannot examine");  // the file just made
    }
    only_copy_ = platform::same_file(old_, source);
    in_place_ = !old_.regular || old_.links > 1 || !platform::may_replace_keeping_owner(old_);
    if (!platform::find_link_target(path_, target_)) {
        close_probe_and_fail("cannot follow the links of");
    }
    if (in_place_) {
        in_place_descriptor_ = probe;
    } else if (!platform::close_descriptor(probe)) {
        fail("cannot close");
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
    throw Failure(std::string(doing) + " " + quoted(path_) + ": " + std::strerror(errno));
}

int Replacement::descriptor() const noexcept
{
    return in_place_ ? in_place_descriptor_ : temporary_.descriptor;
}

void Replacement::start_in_place()
{
    in_place_ = true;
    in_place_descriptor_ = platform::open_for_writing(path_, !old_.exists);
    if (in_place_descriptor_ < 0) {
        fail("cannot create");
    }
}

void Replacement::start()
{
    started_ = true;
    if (in_place_) {
        return;
    }
    if (!platform::make_temporary_beside(target_, temporary_)) {
        if (errno != EACCES && errno != EPERM && errno != EROFS) {
            fail("cannot create a new file beside");
        }
        // No new file can be made in that directory, but the file itself may
        // still be written.
        start_in_place();
        return;
    }
    if (!old_.exists) {
        return;
    }
    switch (platform::take_over_permissions(temporary_.descriptor, old_)) {
    case platform::Takeover::done: return;
    case platform::Takeover::too_open:
        discard(temporary_);
        start_in_place();
        return;
    case platform::Takeover::failed: fail("cannot give the new file the permissions of");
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
    if (in_place_) {
        const int descriptor = std::exchange(in_place_descriptor_, -1);
        // A missing file rewritten in place is one that start() has just made.
        const bool regular = !old_.exists || old_.regular;
        const bool written = !regular || (platform::truncate_to(descriptor, written_) &&
                                          (!only_copy_ || platform::flush_to_disk(descriptor)));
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
    if (old_.exists && (old_.permissions & set_id_bits) != 0 &&
        platform::take_over_permissions(temporary_.descriptor, old_) != platform::Takeover::done) {
        fail("cannot give the new file the permissions of");
    }
    if (only_copy_ && !platform::flush_to_disk(temporary_.descriptor)) {
        fail("cannot write");
    }
    if (!platform::publish(temporary_, target_)) {
        fail("cannot replace");
    }
    temporary_.name.clear();
    if (only_copy_ && !platform::flush_directory_of(target_)) {
        throw Failure(quoted(path_) + " now holds the result, but flushing its folder to disk failed: " +
                      std::strerror(errno));
    }
}

void write_raster(const std::string& path, const Raster& raster)
{
    Replacement file(path, Replacement::Missing::create_when_done);
    file.write(raster.bytes());
    file.finish();
}

}  // namespace raster
