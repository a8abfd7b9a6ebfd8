// A file that receives a whole new content without ever losing the old one.
//
// Where it can, the new content goes into a new file beside the old one
// (beside the target of a symbolic link, which stays a link), and that file
// takes the old one's name only once every byte is written and closed. A
// reader, a failure or a kill at any moment therefore finds the whole old
// file or the whole new one. The new file gets the old one's owner, group
// and permissions before the first byte is written.
//
// Where a new file would be wrong, the file is rewritten in place, as an
// ordinary write would, and keeps its owner, group and permissions that way:
// a file with other hard links (each name must see the result), anything
// that is not a regular file (a device, a FIFO, a terminal), a file whose
// owner or group the user could not give a new file (someone else's file
// that the user may write), a file system that would leave the new file
// more open than the old one, and a directory in which the user may not
// make a file. The choice is made before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/platform.hpp"
#include "core/raw_file.hpp"

namespace raster {

class Replacement {
public:
    enum class Missing {
        create_now,        // a missing file is made empty at once, so that an
                           // uncreatable one is reported before any further work
        create_when_done,  // a missing file appears with its whole content
    };

    // `source` is the file the new content is made from, where there is
    // one. When that is this very file, the new content will be its only
    // copy: it is then flushed to disk before it takes the old one's place,
    // and its directory after. Throws Failure ("cannot create 'x': ...")
    // when the file cannot be written. An existing file keeps every byte
    // until finish().
    Replacement(std::string path, Missing missing, const platform::FileFacts& source = {});
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // True when the file is `source` itself, under this or another name.
    [[nodiscard]] bool replaces_source() const noexcept { return only_copy_; }

    // Appends to the new content; throws when a byte cannot be written.
    void write(std::span<const std::uint8_t> bytes);

    // Makes what was written the file's whole content; throws when that
    // fails, and the old content then stays (unless it is rewritten in
    // place). A failure after the new content has taken the name says so.
    void finish();

    // As finish(), with the whole content in `written`, a file that the
    // caller made beside this one (named as temporary_names.hpp names
    // them, so that a killed run's is removed by a later one) in place of
    // any write(): it takes the old one's owner, group and permissions and
    // then its name, where the file is replaced by a new one, and it is
    // copied in where the file is rewritten in place. `written` is gone
    // afterwards, whether this succeeds or not, but for the one failure
    // that leaves the file torn, whose message names it.
    //
    // A regular file rewritten in place is whole or untouched: `written`
    // goes to the disk, the room the copy takes is checked, the old content
    // is kept whole beside the file (temporary_names.hpp's saved name) and
    // put back where the copy fails. A kill during the copy leaves that
    // saved content, which the next Replacement of the file puts back.
    void finish_with(const std::string& written);

private:
    void start();
    void put_back_what_killed_runs_saved();
    [[nodiscard]] bool old_content_readable() const;
    void require_room_beside(std::uint64_t new_size, bool keeps_copy) const;
    [[nodiscard]] std::string save_old_content();
    void rewrite_in_place_from(const std::string& written);
    void stream_from(const std::string& written);
    void adopt_as_temporary(const std::string& written);
    void start_in_place();
    [[nodiscard]] int descriptor() const noexcept;
    [[nodiscard]] bool cut_to_written(int descriptor) const;
    [[noreturn]] void fail(const char* doing) const;
    void remove_if_made_and_empty() const noexcept;

    std::string path_;    // as the user named it, for messages
    std::string target_;  // the file behind every symbolic link
    platform::FileFacts old_;
    bool only_copy_ = false;
    bool in_place_ = false;
    bool started_ = false;
    bool created_ = false;   // made empty by this run, and removed if it fails
    bool finished_ = false;
    bool torn_ = false;      // rewritten in place in part, and not put back
    int in_place_descriptor_ = -1;
    platform::Temporary temporary_;
    std::size_t written_ = 0;
};

// The whole raster written to the file at `path` as its new content.
void write_raster(const std::string& path, const Raster& raster);

}  // namespace raster
