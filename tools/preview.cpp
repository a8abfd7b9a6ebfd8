// preview: turns a raw raster of this system into a PNG picture.
//
// Usage: preview dem|relief|view|anaglyph INPUT OUTPUT.png
//
//   dem, relief   735 x 927 grey
//   view          1024 x 1024 grey
//   anaglyph      1024 x 1024 colour: red = high nibble x 17,
//                 green = low nibble x 17, blue = 0
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "program.hpp"
#include "raw_file.hpp"

namespace {

struct Kind {
    const char* name;
    raster::RasterSize size;
    // Each byte holds two 4-bit levels, which picture_bytes unpacks to colour; otherwise a byte is
    // one grey pixel.
    bool packed_anaglyph;
};

constexpr Kind kinds[] = {
    {"dem", {735, 927}, false},
    {"relief", {735, 927}, false},
    {"view", {1024, 1024}, false},
    {"anaglyph", {1024, 1024}, true},
};

const Kind& kind_named(const std::string& name)
{
    // The match is exact, case included. The reference returned points into the constant table, so
    // it stays valid for the whole run.
    for (const Kind& kind : kinds) {
        if (name == kind.name) {
            return kind;
        }
    }
    throw raster::Failure("unknown kind '" + name + "': dem, relief, view or anaglyph");
}

// The pixels as PNG rows: one byte per pixel for grey, three for colour.
std::vector<std::uint8_t> picture_bytes(const Kind& kind, const raster::Raster& raster)
{
    if (!kind.packed_anaglyph) {
        return {raster.bytes().begin(), raster.bytes().end()};
    }
    std::vector<std::uint8_t> rgb;
    rgb.reserve(3 * raster.bytes().size());
    for (const std::uint8_t packed : raster.bytes()) {
        // Times 17 spreads 0 to 15 evenly over 0 to 255: a byte of 0xA3 gives red 10 * 17 = 170
        // and green 3 * 17 = 51.
        rgb.push_back(static_cast<std::uint8_t>((packed >> 4) * 17));
        rgb.push_back(static_cast<std::uint8_t>((packed & 0x0F) * 17));
        rgb.push_back(0);
    }
    return rgb;
}

// libpng reports errors by longjmp, so this stays plain C: no object with a
// destructor lives across the setjmp. Returns false when libpng failed.
bool write_png(std::FILE* out, const Kind& kind, std::vector<std::uint8_t>& pixels)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int channels = kind.packed_anaglyph ? 3 : 1;
    // Filled before setjmp and left unchanged after it, so its contents are still defined when
    // libpng jumps back, and either return frees it.
    std::vector<png_bytep> rows(static_cast<std::size_t>(kind.size.height));
    for (int r = 0; r < kind.size.height; ++r) {
        // The rows point into `pixels` without copying, so it must hold width * height * channels
        // bytes: row 2 of an anaglyph starts at 2 * 1024 * 3 = 6144.
        rows[r] = pixels.data() + std::size_t(r) * kind.size.width * channels;
    }
    // Returns 0 at first; an error in a png call below comes back here with another value. It must
    // therefore stand before those calls.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(kind.size.width), png_uint_32(kind.size.height), 8,
                 kind.packed_anaglyph ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void preview(const std::string& kind_name, const std::string& input_name, const std::string& output_name)
{
    const Kind& kind = kind_named(kind_name);
    raster::Raster raster(kind.size);
    raster::read_raster(input_name, raster);
    std::vector<std::uint8_t> pixels = picture_bytes(kind, raster);

    // Opened only after the kind is known and the input read, so that a failure in either leaves
    // an existing output file untouched.
    std::FILE* out = std::fopen(output_name.c_str(), "wb");
    if (!out) {
        throw raster::Failure("cannot create '" + output_name + "': " + std::strerror(errno));
    }
    // The flush pushes out what stdio still buffers, so that a full disk shows up here as a
    // failure.
    const bool written = write_png(out, kind, pixels) && std::fflush(out) == 0 && !std::ferror(out);
    // Kept now because fclose may change errno.
    const int error = errno;
    // fclose stands first in the condition so that the file is closed even when the writing
    // failed.
    if (std::fclose(out) != 0 || !written) {
        throw raster::Failure("cannot write '" + output_name + "': " + std::strerror(error));
    }
}

constexpr raster::Program preview_program{
    "preview",
    "Usage: preview dem|relief|view|anaglyph INPUT OUTPUT.png\n"
    "Turns a raw raster of this system into a PNG picture.\n",
    true};

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(preview_program, argc, argv, [](const std::vector<std::string>& arguments) {
        // The three arguments are indexed below, so their number is checked first.
        if (arguments.size() != 3) {
            throw raster::UsageError("usage: preview dem|relief|view|anaglyph INPUT OUTPUT.png (see preview --help)");
        }
        preview(arguments[0], arguments[1], arguments[2]);
    });
}
