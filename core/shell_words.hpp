// Words written for a POSIX shell to read back, one line of them a command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace raster {

// `word` in single quotes, each quote of its own closed around ('\''), so
// that sh reads it back as that one word and expands nothing in it. None
// where it holds a control byte (below 0x20, or 0x7f): a line end would split
// the command, and the shells that run a plan's lines (dash among them) have
// no quoting that keeps one on the line.
[[nodiscard]] std::optional<std::string> shell_quoted(std::string_view word);

}  // namespace raster
