// The tools' command lines, parsed one way: options by name, each with the
// number of values it takes, and the positional arguments around them.
//
//     raster_dem --range 0 2000 --quiet tile.hgt dem.raw
//                ^^^^^^^ ^^^^^^ ^^^^^^^ ^^^^^^^^^^^^^^^^
//                option  values option  positionals
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/program.hpp"

namespace raster {

struct OptionSpec {
    std::string_view name;        // "--range"
    std::string_view short_name;  // "-q", or empty
    int values;                   // how many arguments follow it
};

struct GivenOption {
    std::string_view name;  // the option's long name, whichever of its names was given
    std::vector<std::string> values;
};

struct CommandLine {
    std::vector<GivenOption> options;  // in the order given
    std::vector<std::string> positionals;
};

// Splits `arguments` by `options`. An argument that starts with "--" and
// names no option, or an option short of its values, is refused with a
// message that names it; so is a count of positionals outside fewest ...
// most, with the program's usage. Each refusal points at --help.
[[nodiscard]] CommandLine parse_command_line(const Program& program, const std::vector<std::string>& arguments,
                                             std::span<const OptionSpec> options, std::size_t fewest,
                                             std::size_t most);

// The finite number that all of `text` spells, as strtod reads it; none
// where any of it is left over, or it is empty, infinite or NaN.
[[nodiscard]] std::optional<double> finite_number(const std::string& text);

// The finite number of an option's value `text`; a UsageError that names
// the option `what` and points at the program's --help where it is none.
[[nodiscard]] double option_number(const Program& program, const std::string& text, std::string_view what);

// The band that --band's value `text` names, a whole number from 1; a
// UsageError that points at the program's --help where it is none.
[[nodiscard]] int band_number(const Program& program, const std::string& text);

}  // namespace raster
