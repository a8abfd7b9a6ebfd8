/*
 * Quotes a word in one pass, giving up at the first control byte.
 */
#include "core/shell_words.hpp"

namespace raster {

std::optional<std::string> shell_quoted(std::string_view word)
{
    std::string quoted_word = "'";
    for (const char c : word) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return std::nullopt;
        }
        quoted_word += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    }
    return quoted_word + "'";
}

}  // namespace raster
