/*
 * Lays out a program's usage text in two ways: over aligned lines for --help, and on a single line
 * for a refused command line. Both go through one line splitter, which tells new forms from
 * continuations, and differ only in what they put between the pieces. The refusal is returned, not
 * thrown, so the caller throws it.
 */
#include "core/program.hpp"

namespace raster {
namespace {

// Calls form(line, goes_on) for each line of `usage`: a new form, or the
// rest of the one before it (a line that begins with a space).
template <class Visit>
void for_each_usage_line(std::string_view usage, Visit visit)
{
    while (!usage.empty()) {
        const std::size_t end = usage.find('\n');
        const std::string_view line = usage.substr(0, end);
        const bool goes_on = line.starts_with(' ');
        visit(goes_on ? line.substr(1) : line, goes_on);
        // The last line may lack its line end; one that has it adds no empty line after it.
        usage.remove_prefix(end == std::string_view::npos ? usage.size() : end + 1);
    }
}

}  // namespace

std::string help_text(const Program& program)
{
    const std::string_view name = program.name;
    std::string text = "Usage: ";
    text.append(name);
    bool first = true;
    for_each_usage_line(program.usage, [&](std::string_view line, bool goes_on) {
        if (goes_on) {
            // Eight is the 7 characters of "Usage: " plus the space after the name, so
            // continuations line up under the first form's arguments.
            text.append("\n").append(name.size() + 8, ' ');
        } else {
            if (!first) {
                text.append("\n       ").append(name);
            }
            text.append(" ");
            first = false;
        }
        text.append(line);
    });
    text.append("\n").append(program.help);
    return text;
}

UsageError usage_error(const Program& program)
{
    const std::string_view name = program.name;
    std::string text = "usage: ";
    text.append(name);
    bool first = true;
    for_each_usage_line(program.usage, [&](std::string_view line, bool goes_on) {
        if (!goes_on && !first) {
            text.append(", or ").append(name);
        }
        text.append(" ").append(line);
        first = false;
    });
    text.append(" (see ").append(name).append(" --help)");
    return UsageError(text);
}

}  // namespace raster
