// relief: shades a digital elevation model into a shaded-relief image.
//
// Asks on the console for the input and output file names, the side the
// light comes from and a scale; reads the input, a 735 x 927 raw byte
// raster, and writes the shaded raster of the same size to the output.
// Standard output carries the four prompts and nothing else; a failure is one
// line on standard error and exit status 1.
#include <optional>
#include <string>

#include "console.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "raw_file.hpp"
#include "replacement.hpp"
#include "shading.hpp"

namespace {

inline constexpr raster::RasterSize dem_size{735, 927};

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
    raster::read_raster(input_name, raster);
    const bool output_is_input = raster::platform::same_file(input_name, output_name);
    raster::Replacement output(output_name, raster::Replacement::Missing::create_now,
                               output_is_input ? raster::Replacement::Copies::only_this
                                               : raster::Replacement::Copies::more);

    const relief::Light light = relief::light_from_answer(
        raster::ask(" Illuminate from top (t) or right (r) or bottom (b): ", "illumination side"));
    const std::string scale_answer = raster::ask(" Scale ? ", "scale");
    const std::optional<float> scale = relief::parse_scale(scale_answer);
    if (!scale) {
        throw raster::Failure("scale '" + scale_answer + "' is not a finite decimal number");
    }

    relief::shade_relief(raster.bytes(), dem_size.width, dem_size.height, light, *scale);

    output.write(raster.bytes());
    output.finish();
}

}  // namespace

int main() { return raster::run_program("relief", shade_dem); }
