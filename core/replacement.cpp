#include "core/replacement.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/drafts.hpp"
#include "core/temporary_names.hpp"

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

// What a copy holds in memory at once.
constexpr std::size_t copy_chunk = std::size_t(4) << 20;

// Copies the first `size` bytes of `from` over those of `to`, at the same
// places; false, with the reason in errno, where a read or a write fails.
bool copy_bytes(int from, int to, std::uint64_t size)
{
    std::vector<std::uint8_t> chunk(std::size_t(std::min<std::uint64_t>(copy_chunk, size)));
    for (std::uint64_t done = 0; done < size;) {
        const auto part = std::span(chunk).first(std::size_t(std::min<std::uint64_t>(copy_chunk, size - done)));
        const long long got = platform::read_at(from, part, done);
        if (got != static_cast<long long>(part.size())) {
            if (got >= 0) {
                errno = EIO;  // the file grew shorter under the copy
            }
            return false;
        }
        if (!platform::write_at(to, part, done)) {
            return false;
        }
        done += part.size();
    }
    return true;
}

// Makes the content of the file `to` that of the file named `from`, and
// has it on the disk.
bool copy_whole(const std::string& from, int to)
{
    const int source = platform::open_for_reading(from);
    platform::FileFacts facts;
    const bool copied = source >= 0 && platform::descriptor_facts(source, facts) &&
                        copy_bytes(source, to, facts.size) && platform::truncate_to(to, std::size_t(facts.size)) &&
                        platform::flush_to_disk(to);
    const int error = errno;
    if (source >= 0) {
        (void)platform::close_descriptor(source);  // only read
    }
    errno = error;
    return copied;
}

std::string folder_of(const std::string& target)
{
    const std::filesystem::path path(target);
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

std::string beside(const std::string& target, const std::string& name)
{
    const std::filesystem::path path(target);
    return path.has_parent_path() ? (path.parent_path() / name).string() : name;
}

// Permission bits that writing to a file can clear.
constexpr unsigned set_id_bits = 06000;

// Removes what killed runs left beside `target`: new files that never took
// its name, whose process is gone. One that changed within the last minute
// is left alone, since its process number may be one that runs elsewhere (on
// another machine that shares the folder). Quiet and best effort: a leftover
// that stays costs space, never a file.
void remove_leftovers_beside(const std::string& target) noexcept
{
    namespace fs = std::filesystem;
    try {
        const std::string name = fs::path(target).filename().string();
        const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(1);
        std::error_code error;
        for (fs::directory_iterator entry(folder_of(target), error), end; !error && entry != end;
             entry.increment(error)) {
            const auto writer = temporary_writer(entry->path().filename().string(), name);
            if (writer && *writer != platform::process_id() && !platform::process_runs(*writer) &&
                entry->is_regular_file(error) && entry->last_write_time(error) < stale && !error) {
                fs::remove(entry->path(), error);
            }
            error.clear();
        }
    } catch (...) {  // out of memory while listing: the leftovers wait for a later run
    }
}

// Whether a run on `output` looks for leftovers beside it. Listing a folder
// costs in proportion to all that it holds, which in a crowded one is many
// times the rest of the run; so only the first run on the output in each
// minute of the clock looks, as the output's modification time tells. A leftover, which is only removed once
// it has been still for a minute, then waits at most for the first run in a
// minute in which the output has not changed yet; and a killed run, which
// can record nothing, changes nothing that this depends on.
bool looks_for_leftovers(const platform::FileFacts& output)
{
    using std::chrono::minutes;
    const auto changed = std::chrono::sys_seconds(std::chrono::seconds(output.modified));
    return !output.exists ||
           std::chrono::floor<minutes>(changed) != std::chrono::floor<minutes>(std::chrono::system_clock::now());
}

}  // namespace

Replacement::Replacement(std::string path, Missing missing, const platform::FileFacts& source)
    : path_(std::move(path))
{
    if (!platform::file_facts(path_, old_)) {
        fail("cannot examine");
    }
    // The links are followed before anything is made, so that a failure
    // after that knows which file to remove again. A symbolic link that
    // leads nowhere yet is followed to the file it names, which the result
    // becomes; the link stays.
    if (!platform::find_link_target(path_, target_)) {
        fail("cannot follow the links of");
    }
    if (!old_.exists && missing == Missing::create_when_done) {
        return;
    }
    // Opening the file for writing, without emptying it, finds every reason
    // it could not be written (permissions, a directory) now.
    const int probe = platform::open_for_writing(path_, !old_.exists);
    if (probe < 0) {
        fail("cannot create");
    }
    created_ = !old_.exists;
    // No destructor runs after a throwing constructor: a file made here is
    // removed here.
    const auto close_probe_and_fail = [&](const char* doing) {
        const int error = errno;
        (void)platform::close_descriptor(probe);
        errno = error;
        remove_if_made_and_empty();
        fail(doing);
    };
    if (created_ && !platform::descriptor_facts(probe, old_)) {
        close_probe_and_fail("cannot examine");  // the file just made
    }
    only_copy_ = platform::same_file(old_, source);
    in_place_ = !old_.regular || old_.links > 1 || !platform::may_replace_keeping_owner(old_);
    if (in_place_) {
        in_place_descriptor_ = probe;
        if (old_.exists && old_.regular) {
            try {
                put_back_what_killed_runs_saved();
            } catch (...) {
                (void)platform::close_descriptor(std::exchange(in_place_descriptor_, -1));
                throw;
            }
        }
    } else if (!platform::close_descriptor(probe)) {
        remove_if_made_and_empty();
        fail("cannot close");
    }
}

Replacement::~Replacement()
{
    discard(temporary_);
    if (in_place_descriptor_ >= 0) {
        (void)platform::close_descriptor(in_place_descriptor_);
    }
    if (!finished_) {
        remove_if_made_and_empty();
    }
}

void Replacement::remove_if_made_and_empty() const noexcept
{
    // A run that failed leaves no empty output where there was none, as
    // long as the name still leads to an empty file: the one that it made,
    // where the examination of that file did not fail too. Keeps errno for
    // the message of the failure.
    const int error = errno;
    platform::FileFacts now;
    if (created_ && platform::file_facts(target_, now) && now.regular && now.size == 0 &&
        (!old_.exists || platform::same_file(now, old_))) {
        std::remove(target_.c_str());
    }
    errno = error;
}

void Replacement::fail(const char* doing) const
{
    throw Failure(std::string(doing) + " " + raster::quoted(path_) + ": " + std::strerror(errno));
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
    if (!old_.exists) {
        created_ = true;
        // Where the new file cannot be examined, its emptiness alone marks
        // it as this run's on a failure.
        (void)platform::descriptor_facts(in_place_descriptor_, old_);
    }
}

void Replacement::start()
{
    started_ = true;
    if (in_place_) {
        return;
    }
    if (created_ || looks_for_leftovers(old_)) {
        remove_leftovers_beside(target_);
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
    case platform::Takeover::done: break;
    case platform::Takeover::too_open:
        discard(temporary_);
        start_in_place();
        return;
    case platform::Takeover::failed: fail("cannot give the new file the permissions of");
    }
    if (!platform::take_over_attributes(temporary_.descriptor, target_)) {
        fail("cannot give the new file the attributes of");
    }
}

bool Replacement::cut_to_written(int descriptor) const
{
    // Some file systems refuse a truncation to another user even where the
    // size is already right (FAT through FUSE).
    platform::FileFacts now;
    return (platform::descriptor_facts(descriptor, now) && now.size == written_) ||
           platform::truncate_to(descriptor, written_);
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
        const bool written = !regular || (cut_to_written(descriptor) &&
                                          (!only_copy_ || platform::flush_to_disk(descriptor)));
        const int error = errno;
        // Writing clears the set-id bits of a file; its owner may set them
        // again, and nobody else could have.
        if (written && old_.exists && (old_.permissions & set_id_bits) != 0) {
            (void)platform::take_over_permissions(descriptor, old_);
        }
        const bool closed = platform::close_descriptor(descriptor);
        if (!written) {
            errno = error;
            fail("cannot write");
        }
        if (!closed) {
            fail("cannot close");
        }
        finished_ = true;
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
    finished_ = true;
    if (only_copy_ && !platform::flush_directory_of(target_)) {
        throw Failure(raster::quoted(path_) + " now holds the result, but flushing its folder to disk failed: " +
                      std::strerror(errno));
    }
}

void Replacement::put_back_what_killed_runs_saved()
{
    namespace fs = std::filesystem;
    const std::string name = fs::path(target_).filename().string();
    std::vector<std::string> saved;
    std::error_code error;
    for (fs::directory_iterator entry(folder_of(target_), error), end; !error && entry != end;
         entry.increment(error)) {
        const auto writer = saved_writer(entry->path().filename().string(), name);
        if (writer && *writer != platform::process_id() && !platform::process_runs(*writer)) {
            saved.push_back(beside(target_, entry->path().filename().string()));
        }
    }
    for (const std::string& file : saved) {
        if (!copy_whole(file, in_place_descriptor_) || !platform::descriptor_facts(in_place_descriptor_, old_)) {
            throw Failure("cannot put back the old content of " + raster::quoted(path_) +
                          ", left torn by a run that ended while it rewrote it, from " + raster::quoted(file) + ": " +
                          std::strerror(errno) + "; both are as they were");
        }
        std::remove(file.c_str());
        raster::warn(raster::quoted(path_) + " was left torn by a run that ended while it rewrote it in place; its "
                     "old content is put back from " + raster::quoted(file));
    }
}

bool Replacement::old_content_readable() const
{
    const int old = platform::open_for_reading(target_);
    if (old < 0) {
        return errno != EACCES && errno != EPERM;  // any other reason: the saving says it
    }
    (void)platform::close_descriptor(old);  // only looked at
    return true;
}

void Replacement::require_room_beside(std::uint64_t new_size, bool keeps_copy) const
{
    // The old content kept beside, and what the file grows by.
    const std::uint64_t needed =
        (keeps_copy ? old_.size : 0) + (new_size > old_.size ? new_size - old_.size : 0);
    std::uint64_t free = 0;
    if (platform::free_bytes_beside(target_, free) && free < needed) {
        throw Failure("cannot rewrite " + raster::quoted(path_) + " in place: keeping its old content until the new "
                      "is in takes " + std::to_string(needed) + " bytes beside it, and " + std::to_string(free) +
                      " are free; it is as it was");
    }
}

std::string Replacement::save_old_content()
{
    platform::Temporary saved;
    const auto give_up = [&](const char* doing) {
        discard(saved);
        throw Failure(std::string(doing) + " " + raster::quoted(path_) + " beside it: " + std::strerror(errno) +
                      "; it is as it was");
    };
    if (!platform::make_temporary_beside(target_, saved)) {
        give_up("cannot save the old content of");
    }
    if (!platform::keep_private(saved.descriptor) || !copy_whole(target_, saved.descriptor)) {
        give_up("cannot save the old content of");
    }
    const std::string name = beside(target_, saved_name_for(std::filesystem::path(target_).filename().string(),
                                                            platform::process_id()));
    if (!platform::publish(saved, name) || !platform::flush_directory_of(name)) {
        const int error = errno;
        std::remove(name.c_str());
        errno = error;
        give_up("cannot save the old content of");
    }
    return name;
}

void Replacement::rewrite_in_place_from(const std::string& written)
{
    const int descriptor = in_place_descriptor_;
    platform::FileFacts made;
    const int source = platform::open_for_reading(written);
    if (source < 0 || !platform::descriptor_facts(source, made) || !platform::flush_to_disk(source)) {
        const int error = errno;
        if (source >= 0) {
            (void)platform::close_descriptor(source);
        }
        errno = error;
        fail("cannot write the new content of");
    }
    (void)platform::close_descriptor(source);  // only read
    // A file that the user may write but not read keeps no copy: it is
    // rewritten all the same, and a failure says that it is torn.
    const bool keeps_copy = old_content_readable();
    require_room_beside(made.size, keeps_copy);
    // A termination signal waits for the copy, or for the putting back.
    const TerminationWaits whole_first;
    const std::string saved = keeps_copy ? save_old_content() : std::string();
    if (copy_whole(written, descriptor)) {
        // Writing clears the set-id bits of a file; its owner may set them
        // again, and nobody else could have.
        if ((old_.permissions & set_id_bits) != 0) {
            (void)platform::take_over_permissions(descriptor, old_);
        }
        finished_ = true;
        std::remove(saved.c_str());
        return;
    }
    const int error = errno;
    const std::string failure = "cannot write " + raster::quoted(path_) + ": " + std::strerror(error);
    if (saved.empty()) {
        torn_ = true;
        throw Failure(failure + "; it is torn, since its old content could not be read to keep a copy, and the new "
                      "is whole in " + raster::quoted(written));
    }
    if (copy_whole(saved, descriptor)) {
        std::remove(saved.c_str());
        throw Failure(failure + "; its old content is put back whole");
    }
    torn_ = true;
    throw Failure(failure + "; it is torn, and putting its old content back failed too (" + std::strerror(errno) +
                  "): the old content is whole in " + raster::quoted(saved) +
                  ", which the next run on it puts back, and the new in " + raster::quoted(written));
}

// A file that is no regular one (a pipe, a device) takes the new content
// through write(), as it comes.
void Replacement::stream_from(const std::string& written)
{
    const int descriptor = platform::open_for_reading(written);
    if (descriptor < 0) {
        fail("cannot read the new content of");
    }
    std::vector<std::uint8_t> chunk(std::size_t(4) << 20);
    long long read = 0;
    try {
        while ((read = platform::read_all(descriptor, chunk)) > 0) {
            write(std::span(chunk).first(static_cast<std::size_t>(read)));
        }
    } catch (...) {
        (void)platform::close_descriptor(descriptor);
        throw;
    }
    (void)platform::close_descriptor(descriptor);  // only read
    if (read < 0) {
        fail("cannot read the new content of");
    }
}

// start() has found that a new file beside this one takes its permissions:
// `written` is one, on the same file system, and becomes the temporary
// that finish() puts in place.
void Replacement::adopt_as_temporary(const std::string& written)
{
    const int descriptor = platform::open_for_update(written);
    if (descriptor < 0) {
        fail("cannot open the new content of");
    }
    discard(temporary_);
    temporary_ = {descriptor, written};
    if (old_.exists && platform::take_over_permissions(descriptor, old_) != platform::Takeover::done) {
        fail("cannot give the new file the permissions of");
    }
    if (old_.exists && !platform::take_over_attributes(descriptor, target_)) {
        fail("cannot give the new file the attributes of");
    }
}

void Replacement::finish_with(const std::string& written)
{
    const auto remove_written = [&] {
        const int error = errno;
        if (!torn_) {
            std::remove(written.c_str());
        }
        errno = error;
    };
    try {
        if (!started_) {
            start();
        }
        if (in_place_ && old_.exists && old_.regular) {
            rewrite_in_place_from(written);
            const int descriptor = std::exchange(in_place_descriptor_, -1);
            if (!platform::close_descriptor(descriptor)) {
                throw Failure("cannot close " + raster::quoted(path_) + ": " + std::strerror(errno) +
                              "; it holds the new content");
            }
            remove_written();
            return;
        }
        if (in_place_) {
            stream_from(written);
            remove_written();
            finish();
            return;
        }
        adopt_as_temporary(written);
    } catch (...) {
        remove_written();
        throw;
    }
    finish();  // the destructor removes `written`, now the temporary, on a failure
}

void write_raster(const std::string& path, const Raster& raster)
{
    Replacement file(path, Replacement::Missing::create_when_done);
    file.write(raster.bytes());
    file.finish();
}

}  // namespace raster
