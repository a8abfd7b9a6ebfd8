/*
 * Walks a tool's arguments once from left to right, sorting them into options with their values
 * and positionals, and turns values into numbers on request. Parsing leaves every value as text;
 * the caller passes it on to the number functions, which build on one another, the band check
 * resting on the general one. Bad input leaves by a thrown exception, except in the lowest number
 * function, which returns an empty optional.
 */
#include "core/command_line.hpp"

#include <cmath>
#include <cstdlib>

namespace raster {

CommandLine parse_command_line(const Program& program, const std::vector<std::string>& arguments,
                               std::span<const OptionSpec> options, std::size_t fewest, std::size_t most)
{
    const std::string see_help = std::string(" (see ") + program.name + " --help)";
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const OptionSpec* known = nullptr;
        for (const OptionSpec& option : options) {
            if (argument == option.name || (!option.short_name.empty() && argument == option.short_name)) {
                known = &option;
            }
        }
        if (known == nullptr) {
            if (argument.starts_with("--")) {
                throw UsageError("unknown option " + argument + see_help);
            }
            // A single-dash argument that matches no option lands here too, so a negative number
            // can be a positional.
            line.positionals.push_back(argument);
            continue;
        }
        const auto count = static_cast<std::size_t>(known->values);
        // i is below the size, so the unsigned subtraction cannot wrap.
        if (arguments.size() - i - 1 < count) {
            throw UsageError(argument + " needs " + std::to_string(count) +
                                     (count == 1 ? " value" : " values") + see_help);
        }
        const auto first = arguments.begin() + std::ptrdiff_t(i + 1);
        // Values are taken unexamined, even one that starts with "--". The stored name is a view
        // of the spec's text, which must outlive the result.
        line.options.push_back({known->name, std::vector<std::string>(first, first + std::ptrdiff_t(count))});
        i += count;
    }
    if (line.positionals.size() < fewest || line.positionals.size() > most) {
        throw usage_error(program);
    }
    return line;
}

std::optional<double> finite_number(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // For empty text end equals the start, which would pass the second test. "12x" stops at 2 of 3
    // characters, and an overflow comes back infinite.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

double option_number(const Program& program, const std::string& text, std::string_view what)
{
    const std::optional<double> value = finite_number(text);
    if (!value) {
        throw UsageError(std::string(what) + " '" + text + "' is not a number (see " + program.name +
                                 " --help)");
    }
    return *value;
}

int band_number(const Program& program, const std::string& text)
{
    const double band = option_number(program, text, "--band");
    // "3.0" and "1e3" pass, 2.5 does not; the upper bound keeps the cast to int in range.
    if (band < 1 || band != std::floor(band) || band > 1e6) {
        throw UsageError(std::string("--band takes a band number from 1 (see ") + program.name + " --help)");
    }
    return static_cast<int>(band);
}

}  // namespace raster
