// The report of raster_dem: what the frame and the DEM measured, in words,
// one printable line each, ending with the command that shades the DEM.
#include "tools/dem_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "core/program.hpp"
#include "core/shell_words.hpp"
#include "core/raw_file.hpp"
#include "relief/dem_file.hpp"

namespace tools {

using dem::GroundBox;
using dem::GroundScale;
using raster::quoted;
using relief::dem_size;

namespace {

// `format` filled in as printf fills it.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

// `value` to a tenth, so that a hair below zero prints as 0.0, not -0.0.
double tenths(double value) { return std::round(value * 10) / 10 + 0.0; }

// The report's last line: the command that shades the DEM, lit from the
// top, to paste into a shell; or, where relief could not take its names,
// why there is none. A name that does not print as it is (a control byte)
// goes in octal escapes, so that the line stays printable and still works.
std::string shading_command(const DemReport& figures)
{
    if (figures.device) {
        return "to shade it: write the DEM to a file, which relief reads\n";
    }
    const std::string& output = figures.output;
    const std::string& shaded = figures.shaded_name;
    for (const std::string& name : {output, shaded}) {
        if (name.find_first_of(" \t\n\v\f\r") != std::string::npos) {
            return "to shade it: give OUTPUT a name without blanks; relief takes one word a name, and " + quoted(name) +
                   " holds a blank\n";
        }
        if (name.size() > raster::max_answer_length) {
            return "to shade it: give OUTPUT a shorter name; relief takes names of at most " +
                   std::to_string(raster::max_answer_length) + " bytes, and " +
                   (name == output ? "OUTPUT takes " : "the shaded DEM's would take ") + std::to_string(name.size()) +
                   "\n";
        }
    }
    const std::string answers =
        output + " " + shaded + " b " + formatted("%g", figures.scale > 0 ? figures.scale : 1.0);
    if (raster::printable(answers) == answers) {
        // Printable, so free of the control bytes that no quoting keeps on a line.
        return "to shade it: printf '%s\\n' " + raster::shell_quoted(answers).value() + " | relief >/dev/null\n";
    }
    std::string format;
    for (const char c : answers) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '%') {
            format += std::string(2, c);
        } else if (c == '\'') {
            format += "'\\''";
        } else if (byte < 0x20 || byte >= 0x7f) {
            format += formatted("\\%03o", byte);
        } else {
            format += c;
        }
    }
    return "to shade it: printf '" + format + "\\n' | relief >/dev/null\n";
}

// Where the window lies: in the DEM's coordinates, or for a picture in
// columns and rows, as --window takes them.
std::string window_line(const DemReport& figures)
{
    const GroundBox& w = figures.window;
    const char* unit = figures.ground_unit.c_str();
    if (!figures.georeferenced) {
        const GroundBox cells = dem::picture_cells(w);
        return formatted("window: %.6g x %.6g%s, columns %.10g ... %.10g, rows %.10g ... %.10g\n", w.width(),
                         w.height(), unit, cells.xmin, cells.xmax, cells.ymin + 0.0, cells.ymax + 0.0);
    }
    return formatted("window: %.6g x %.6g%s, x %.10g ... %.10g, y %.10g ... %.10g%s%s\n", w.width(), w.height(), unit,
                     w.xmin, w.xmax, w.ymin, w.ymax, figures.system ? " in " : "",
                     figures.system ? figures.system->c_str() : "");
}

// The input cells under the window, and how they came to the DEM's pixels.
std::string cells_line(const DemReport& figures)
{
    const double across = figures.window.width() / dem_size.width;
    const std::optional<GroundScale>& measured = figures.ground_scale;
    const std::string resampling =
        figures.averaged ? std::string("averaged")
        : measured       ? formatted("enlarged %.3g x from cells of %.4g m, which hold all the detail there is",
                                     figures.enlargement, figures.enlargement * across * measured->across)
                         : formatted("enlarged %.3g x from cells of %.6g%s, which hold all the detail there is",
                                     figures.enlargement, figures.enlargement * across, figures.ground_unit.c_str());
    const dem::CellsUnder& cells = figures.cells;
    return formatted("input cells: columns %.1f ... %.1f, rows %.1f ... %.1f of %d x %d, %s\n",
                     tenths(cells.first_column), tenths(cells.last_column), tenths(cells.first_row),
                     tenths(cells.last_row), figures.input_columns, figures.input_rows, resampling.c_str());
}

// A DEM pixel on the ground, in metres on the ellipsoid at the window's
// centre, and in the coordinate system's own units beside them where they
// differ.
std::string pixel_line(const DemReport& figures)
{
    const double across = figures.window.width() / dem_size.width;
    const double down = figures.window.height() / dem_size.height;
    const std::string& unit = figures.ground_unit;
    if (!figures.ground_scale) {
        return formatted("DEM pixel: %.6g x %.6g%s, square\n", across, down, unit.c_str());
    }
    const GroundScale& ground = *figures.ground_scale;
    const bool differ = unit != " m" || std::abs(ground.across - 1) > 0.005 || std::abs(ground.down - 1) > 0.005;
    const std::string own_units =
        differ ? formatted(" (%.6g x %.6g%s in %s)", across, down, unit.c_str(), figures.system.value_or("").c_str())
               : "";
    return formatted("DEM pixel: %.4g x %.4g m on the ground%s, square\n", across * ground.across, down * ground.down,
                     own_units.c_str());
}

// The DEM's elevations and the range its bytes stand for.
std::string elevations_line(const DemReport& figures)
{
    const std::string height_unit = figures.elevation_unit.empty() ? "" : " " + figures.elevation_unit;
    const dem::ElevationRange& range = figures.stretch;
    if (dem::flat(range)) {
        return formatted("elevations: %.10g%s everywhere in the window: the ground is flat, and every DEM "
                         "byte is 0\n",
                         range.low, height_unit.c_str());
    }
    // Ten digits, or as many as tell the ends apart (a fine slope far from 0).
    int digits = 10;
    const auto apart = [&digits](dem::ElevationRange ends) {
        return formatted("%.*g", digits, ends.low) != formatted("%.*g", digits, ends.high);
    };
    while (digits < 17 && !(apart(figures.elevations) && apart(range))) {
        ++digits;
    }
    return formatted("elevations: %.*g ... %.*g%s in the window; 0 ... 255 stand for %.*g ... "
                     "%.*g%s, %.6g%s a step\n",
                     digits, figures.elevations.low, digits, figures.elevations.high, height_unit.c_str(), digits,
                     range.low, digits, range.high, height_unit.c_str(), (range.high - range.low) / 255.0,
                     height_unit.c_str());
}

// The pixels without data.
void add_filled_lines(const DemReport& figures, std::vector<std::string>& lines)
{
    const std::string height_unit = figures.elevation_unit.empty() ? "" : " " + figures.elevation_unit;
    const dem::FilledCells& filled = figures.filled;
    const std::string outside_fill = figures.outside_level ? "set to " + *figures.outside_level + height_unit
                                                           : std::string("levelled off from its edge");
    lines.push_back(formatted("DEM pixels without data: %s in voids, filled to continue the slopes around "
                              "them; %s outside the data, %s\n",
                              std::to_string(filled.voids).c_str(), std::to_string(filled.outside).c_str(),
                              outside_fill.c_str()));
}

// The scale for relief, and what lies beside the DEM.
void add_scale_and_sidecar_lines(const DemReport& figures, std::vector<std::string>& lines)
{
    lines.push_back(figures.scale > 0
                        ? formatted("scale for relief: about %g; lit from the top (side b), nine slopes in ten then "
                                    "shade within 28 ... 228, the steepest tenth to black or white\n",
                                    figures.scale)
                        : std::string("scale for relief: any; the DEM is flat\n"));
    if (figures.device) {
        lines.push_back("no header or mask beside it: " + quoted(figures.output) +
                        (figures.standard_output ? " is standard output\n" : " is not a regular file\n"));
    } else if (figures.mask) {
        lines.push_back("mask: " + quoted(figures.mask_name) +
                        " marks the outside of the data for GDAL (0), the ground (255)\n");
    }
}

}  // namespace

std::optional<std::string> outside_warning(const dem::FilledCells& filled, bool outside_level_given)
{
    const double outside_share = 100.0 * double(filled.outside) / double(dem_size.bytes());
    if (outside_share <= 10) {
        return std::nullopt;
    }
    return formatted("%.0f%% of the DEM lies outside the data; a --window inside it frames more ground%s",
                     outside_share, outside_level_given ? "" : ", and --outside LEVEL makes the outside flat");
}

std::string report_text(const DemReport& figures)
{
    std::vector<std::string> lines{window_line(figures), cells_line(figures)};
    if (!figures.georeferenced) {
        lines.emplace_back("no georeferencing: its pixels are taken as square\n");
    }
    lines.push_back(pixel_line(figures));
    lines.push_back(elevations_line(figures));
    add_filled_lines(figures, lines);
    lines.push_back(formatted("clipped: %s below the range, %s above it\n",
                              std::to_string(figures.clipped.below).c_str(),
                              std::to_string(figures.clipped.above).c_str()));
    add_scale_and_sidecar_lines(figures, lines);
    lines.push_back(shading_command(figures));
    // Each line printable, as every message is: a name or a unit from the
    // input can hold any byte.
    std::string text;
    for (const std::string& line : lines) {
        text += raster::printable(std::string_view(line).substr(0, line.size() - 1)) + "\n";
    }
    return text;
}

}  // namespace tools
