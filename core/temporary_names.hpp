// The names of the new files that a replacement writes beside an output:
//
//     .NAME.PID.N      NAME  the output's own name, cut short where the whole
//                            would not fit in a name of `longest_name` bytes
//                      PID   the process that writes it
//                      N     0, 1, ... until a name is free
//
// A run that is killed at the wrong moment can leave such a file behind; a
// later run on the same output knows it by its name and removes it once its
// process is gone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace raster {

// The longest name a file system takes (NAME_MAX on POSIX, 255 UTF-16 units
// on Windows, which 255 bytes never exceed).
inline constexpr std::size_t longest_name = 255;

// The name of attempt `attempt` for an output named `name` (no folder).
[[nodiscard]] std::string temporary_name_for(std::string_view name, unsigned long process, unsigned attempt);

// The process that wrote `candidate`, when it is a temporary of an output
// named `name`.
[[nodiscard]] std::optional<unsigned long> temporary_writer(std::string_view candidate, std::string_view name);

// Where an output must be rewritten in place, its old content is first
// kept whole beside it as
//
//     .NAME.PID.saved
//
// until the new content is all in; a run killed in between leaves it, and
// the next run on the output puts it back.
[[nodiscard]] std::string saved_name_for(std::string_view name, unsigned long process);

// The process that saved `candidate`, when it is the saved old content of an
// output named `name`.
[[nodiscard]] std::optional<unsigned long> saved_writer(std::string_view candidate, std::string_view name);

}  // namespace raster
