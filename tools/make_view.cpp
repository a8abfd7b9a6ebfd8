// make_view: stands in for the view producer of the anaglyph road.
//
// Usage: make_view left|right ELEVATION TEXTURE [OUTPUT]
//
// Writes a 1024 x 1024 grey view (to "per.out" unless OUTPUT is given) of the
// 735 x 927 TEXTURE raster, for example a shaded relief, draped over the
// 735 x 927 ELEVATION raster: the terrain fills the view's height, centred,
// and every pixel moves sideways in proportion to its elevation, one way for
// the left eye and the other for the right, so the pair has real depth.
#include <algorithm>
#include <cstdint>
#include <string>

#include "program.hpp"
#include "raw_file.hpp"

namespace {

constexpr raster::RasterSize dem_size{735, 927};
constexpr raster::RasterSize view_size{1024, 1024};
constexpr int max_parallax = 9;  // pixels each eye moves the highest ground
constexpr std::uint8_t background = 0;

raster::Raster read_whole(const std::string& name)
{
    raster::Raster raster(dem_size);
    raster::read_raster(name, raster);
    return raster;
}

void make_view(const std::string& eye, const std::string& elevation_name,
               const std::string& texture_name, const std::string& output_name)
{
    if (eye != "left" && eye != "right") {
        throw raster::Failure("the eye is 'left' or 'right', not '" + eye + "'");
    }
    const int direction = eye == "left" ? 1 : -1;
    const raster::Raster elevation = read_whole(elevation_name);
    const raster::Raster texture = read_whole(texture_name);

    // Nearest-neighbour scaling from view pixels to terrain pixels.
    const int terrain_width = view_size.height * dem_size.width / dem_size.height;
    const int left_margin = (view_size.width - terrain_width) / 2;
    const auto at = [](const raster::Raster& r, int row, int column) {
        return r.bytes()[std::size_t(row) * dem_size.width + column];
    };

    raster::Raster view(view_size);
    for (int r = 0; r < view_size.height; ++r) {
        const int source_row = r * dem_size.height / view_size.height;
        for (int c = 0; c < view_size.width; ++c) {
            const int column = (c - left_margin) * dem_size.width / terrain_width;
            std::uint8_t pixel = background;
            if (c >= left_margin && column < dem_size.width) {
                const int shift = direction * max_parallax * at(elevation, source_row, column) / 255;
                pixel = at(texture, source_row, std::clamp(column + shift, 0, dem_size.width - 1));
            }
            view.bytes()[std::size_t(r) * view_size.width + c] = pixel;
        }
    }
    raster::write_raster(output_name, view);
}

constexpr raster::Program make_view_program{
    "make_view",
    "Usage: make_view left|right ELEVATION TEXTURE [OUTPUT]\n"
    "Writes one eye's 1024 x 1024 grey view (to per.out unless OUTPUT is given)\n"
    "of the 735 x 927 TEXTURE raster draped over the 735 x 927 ELEVATION raster.\n",
    true};

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(make_view_program, argc, argv, [](const std::vector<std::string>& arguments) {
        if (arguments.size() != 3 && arguments.size() != 4) {
            throw raster::UsageError("usage: make_view left|right ELEVATION TEXTURE [OUTPUT] (see make_view --help)");
        }
        make_view(arguments[0], arguments[1], arguments[2], arguments.size() == 4 ? arguments[3] : "per.out");
    });
}
