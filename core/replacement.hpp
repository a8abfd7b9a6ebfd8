// A file that receives a whole new content without ever losing the old one.
//
// Where it can, the new content goes into a new file beside the old one
// (beside the target of a symbolic link, which stays a link), and that file
// takes the old one's name only once every byte is written and closed. A
// reader, a failure or a kill at any moment therefore finds the whole old
// file or the whole new one. The old file's permissions and owner carry over.
//
// Where a new file would be wrong, the file is rewritten in place, as an
// ordinary write would: a file with other hard links (each name must see the
// result), anything that is not a regular file (a device, a FIFO, a
// terminal), and a directory in which the user may not make a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform.hpp"

namespace raster {

class Replacement {
public:
    enum class Missing {
        create_now,        // a missing file is made empty at once, so that an
                           // uncreatable one is reported before any further work
        create_when_done,  // a missing file appears with its whole content
    };
    enum class Copies {
        more,       // the content exists elsewhere too
        only_this,  // this file will hold the only copy: it is flushed to disk
                    // before it takes the old one's place, and its directory after
    };

    // Throws Failure ("cannot create 'x': ...") when the file cannot be
    // written. An existing file keeps every byte until finish().
    Replacement(std::string path, Missing missing, Copies copies);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Appends to the new content; throws when a byte cannot be written.
    void write(std::span<const std::uint8_t> bytes);

    // Makes what was written the file's whole content; throws when that
    // fails, and the old content then stays (unless it is rewritten in place).
    void finish();

private:
    void start();
    [[nodiscard]] int descriptor() const noexcept;
    [[noreturn]] void fail(const char* doing) const;

    std::string path_;    // as the user named it, for messages
    std::string target_;  // the file behind every symbolic link
    platform::FileFacts old_;
    Copies copies_;
    bool in_place_ = false;
    bool started_ = false;
    int in_place_descriptor_ = -1;
    platform::Temporary temporary_;
    std::size_t written_ = 0;
};

}  // namespace raster
