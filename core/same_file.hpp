// Whether two names lead to one file. Apart from raw_file so that only the
// program that needs it carries the file-system library.
#pragma once

#include <string>

namespace raster {

// True when both names lead to one file (the same name, another path, a hard
// or a symbolic link); false when either does not exist.
[[nodiscard]] bool same_file(const std::string& first, const std::string& second);

}  // namespace raster
