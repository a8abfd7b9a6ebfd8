/*
 * Compares two names by the file they resolve to; any error counts as false.
 */
#include "same_file.hpp"

#include <filesystem>
#include <system_error>

namespace raster {

bool same_file(const std::string& first, const std::string& second)
{
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

}  // namespace raster
