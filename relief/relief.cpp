// relief: shades a digital elevation model into a shaded-relief image.
//
// Asks on the console for the input and output file names, the side the
// light comes from and a scale; reads the input, a 735 x 927 raw byte
// raster, and writes the shaded raster of the same size to the output.
// Standard output carries the four prompts and nothing else; warnings and a
// failure are lines on standard error, and a failure exits with status 1.
#include <optional>
#include <string>

#include "core/console.hpp"
#include "relief/dem_file.hpp"
#include "relief/input_warnings.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "relief/shading.hpp"

namespace {

using relief::dem_size;

constexpr raster::Program relief_program{
    "relief",
    "",
    "Shades a digital elevation model, a raw raster of 735 x 927 bytes, into a\n"
    "shaded-relief raster of the same size. It takes no arguments and asks:\n"
    "  Input dem file ?         the elevation raster to read\n"
    "  Output file name:        the shaded raster to write\n"
    "  Illuminate from ... (b): t, r or b (only the first letter counts)\n"
    "  Scale ?                  a decimal number, such as -4 or 10\n"
    "On elevations, t looks lit from the bottom, b from the top and r from the\n"
    "left; a negative scale turns the light around. Answers are single words,\n"
    "typed or piped in:\n"
    "  printf 'dem.raw shaded.raw b 10\\n' | relief >/dev/null\n"
    "See man relief for more.\n",
    false};

// Runs that succeed but are most likely not what the user meant.
void warn_about_input(const std::string& name, const raster::Raster& dem, std::uint64_t size)
{
    if (const auto format = relief::picture_format(dem.bytes().first(relief::signature_bytes), size)) {
        raster::warn(raster::quoted(name) + " looks like a " + std::string(*format) + " file, not a raw " +
                     raster::describe(dem_size) + " raster; its bytes are read as elevations");
    }
    if (const auto warning = relief::long_input_warning(name, size, dem_size.bytes(), raster::describe(dem_size))) {
        raster::warn(*warning);
    }
}

void shade_dem()
{
    raster::Raster raster(dem_size);

    const std::string input_name = raster::ask("Input dem file ? ", "input file name");
    const std::string output_name = raster::ask("Output file name: ", "output file name");

    // The input is read whole before the output is touched, and the output
    // keeps its old bytes until the shaded raster replaces them: a failed or
    // interrupted run never costs the user a file. A missing output is
    // created now, so that one that cannot be is reported before the rest
    // of the dialogue.
    const raster::platform::FileFacts input = relief::read_raster(input_name, raster, relief::RasterKind::dem);
    warn_about_input(input_name, raster, input.size);
    raster::Replacement output(output_name, raster::Replacement::Missing::create_now, input);

    const std::string side_answer =
        raster::ask(" Illuminate from top (t) or right (r) or bottom (b): ", "illumination side");
    const relief::Light light = relief::light_from_answer(side_answer);
    if (light == relief::Light::none) {
        raster::warn("'" + side_answer + "' selects no side, so every interior pixel becomes 128; " +
                     "the side is t, r or b, in lower case");
    }
    const std::string scale_answer = raster::ask(" Scale ? ", "scale");
    const std::optional<float> scale = relief::parse_scale(scale_answer);
    if (!scale) {
        throw raster::Failure("scale '" + scale_answer +
                              (relief::beyond_float_range(scale_answer)
                                   ? "' is out of range: a scale lies within -3.4e38 ... 3.4e38"
                                   : "' is not a finite decimal number"));
    }

    relief::shade_relief(raster.bytes(), dem_size.width, dem_size.height, light, *scale);

    output.write(raster.bytes());
    output.finish();
}

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(relief_program, argc, argv, [](const auto&) { shade_dem(); });
}
