// raster_terrain: writes the sample elevation model, a 735 x 927 raw byte
// raster: eroded fractal mountains and valleys, the same bytes on every
// machine.
#include <string>
#include <system_error>
#include <vector>

#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "dem/terrain.hpp"
#include "core/command_line.hpp"

namespace {

constexpr raster::Program terrain_program{
    "raster_terrain",
    "OUTPUT",
    "Writes the sample elevation model, a raw raster of 735 x 927 bytes (higher\n"
    "bytes are higher ground), to OUTPUT: eroded fractal mountains and valleys,\n"
    "the same bytes on every machine. See man raster_terrain for more.\n",
    true};

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(terrain_program, argc, argv, [](const std::vector<std::string>& arguments) {
        const raster::CommandLine line = raster::parse_command_line(terrain_program, arguments, {}, 1, 1);
        const std::string& output = line.positionals[0];
        const raster::Raster terrain = [&] {
            try {
                return dem::sample_terrain();
            } catch (const std::system_error& failure) {  // a thread that could not be started
                throw raster::Failure("cannot make the terrain for '" + output + "': " + failure.code().message() +
                                      "; '" + output + "' is untouched");
            }
        }();
        raster::write_raster(output, terrain);
    });
}
