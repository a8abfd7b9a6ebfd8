// raster_preview: turns a raw raster of this system into a PNG picture.
//
// The picture of each kind:
//   dem, relief   735 x 927 grey
//   view          1024 x 1024 grey
//   anaglyph      1024 x 1024 colour: red = high nibble x 17,
//                 green = low nibble x 17, blue = 0
//
// With a WIDTH, the picture is scaled down to it (the height in proportion),
// each pixel the mean of the pixels it covers.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "anaglyph/anaglyph_files.hpp"
#include "relief/dem_file.hpp"
#include "relief/input_warnings.hpp"
#include "anaglyph/merge.hpp"
#include "core/program.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "core/command_line.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"

namespace {

// Decodes a headerless raster into pixel rows, shrinks them if asked and encodes them as an 8-bit
// PNG held in memory. The kind named on the command line fixes the raster's size and its channel
// count, and the later steps take their dimensions from the Picture they are handed. Arguments are
// checked before the input is read, and the output is opened only once the whole PNG exists, so a
// bad width, a failed read or a failed encoding ends the run before the output is begun.
constexpr raster::Program preview_program{
    "raster_preview",
    "dem|relief|view|anaglyph INPUT OUTPUT.png [WIDTH]",
    "Turns a raw raster of this system into a PNG picture: a DEM or a relief\n"
    "(735 x 927) or a view (1024 x 1024) in grey, an anaglyph (1024 x 1024) in\n"
    "colour, its high nibble red and its low nibble green. With a WIDTH, the\n"
    "picture is scaled down to it. See man raster_preview for more.\n",
    true};

struct Kind {
    const char* name;
    raster::RasterSize size;
    relief::RasterKind raster_kind;  // for the hint about a file too short for it
    bool packed_anaglyph;
};

// The names are also spelled out by hand in the usage text and in the message of kind_named, so a
// new row needs both changed with it.
constexpr Kind kinds[] = {
    {"dem", relief::dem_size, relief::RasterKind::dem, false},
    {"relief", relief::dem_size, relief::RasterKind::relief, false},
    {"view", anaglyph::view_size, relief::RasterKind::view, false},
    {"anaglyph", anaglyph::view_size, relief::RasterKind::anaglyph, true},
};

// The reference points into the constant table, so it stays valid for the whole run.
const Kind& kind_named(const std::string& name)
{
    for (const Kind& kind : kinds) {
        if (name == kind.name) {
            return kind;
        }
    }
    throw raster::UsageError("unknown kind '" + name + "': dem, relief, view or anaglyph");
}

// The pixels of a picture, row after row, `channels` bytes each.
struct Picture {
    int width;
    int height;
    int channels;
    std::vector<std::uint8_t> bytes;
};

// Expects a raster of the kind's own size, since width and height come from the kind while the
// bytes come from the raster. Grey bytes are copied as they are; an anaglyph grows to three bytes
// a pixel.
Picture picture_of(const Kind& kind, const raster::Raster& raster)
{
    Picture picture{kind.size.width, kind.size.height, kind.packed_anaglyph ? 3 : 1, {}};
    if (!kind.packed_anaglyph) {
        picture.bytes.assign(raster.bytes().begin(), raster.bytes().end());
        return picture;
    }
    picture.bytes.reserve(3 * raster.bytes().size());
    for (const std::uint8_t packed : raster.bytes()) {
        // A nibble runs from 0 to 15, and 15 x 17 = 255, so the factor spreads it over the full
        // range of a byte: 10 becomes 170.
        picture.bytes.push_back(static_cast<std::uint8_t>(anaglyph::red_of(packed) * 17));
        picture.bytes.push_back(static_cast<std::uint8_t>(anaglyph::green_of(packed) * 17));
        picture.bytes.push_back(0);
    }
    return picture;
}

// Each new pixel is the mean of the old pixels whose centres fall in it.
Picture scaled_down(const Picture& from, int width)
{
    // Adding half the divisor rounds the height to the nearest row: 735 x 927 at width 100 gives
    // (92700 + 367) / 735 = 126. The floor of 1 keeps a very flat picture from losing its only
    // row.
    const int height = std::max(1, (from.height * width + from.width / 2) / from.width);
    Picture to{width, height, from.channels, std::vector<std::uint8_t>(std::size_t(width) * height * from.channels)};
    for (int r = 0; r < height; ++r) {
        const int top = r * from.height / height;
        const int bottom = std::max(top + 1, (r + 1) * from.height / height);
        for (int c = 0; c < width; ++c) {
            // Each block ends where the next begins, so no old pixel is skipped or counted twice
            // when shrinking. From 1024 to 3 columns the blocks are 0-340, 341-681 and 682-1023.
            // The max keeps a block at least one pixel wide, so the count below is never zero.
            const int left = c * from.width / width;
            const int right = std::max(left + 1, (c + 1) * from.width / width);
            for (int channel = 0; channel < from.channels; ++channel) {
                // Even a whole 1024 x 1024 picture of 255s sums to 267386880, which fits a 32-bit
                // unsigned.
                unsigned sum = 0;
                for (int y = top; y < bottom; ++y) {
                    for (int x = left; x < right; ++x) {
                        sum += from.bytes[(std::size_t(y) * from.width + x) * from.channels + channel];
                    }
                }
                const unsigned count = unsigned(bottom - top) * unsigned(right - left);
                // Half the count is added so that the mean rounds to nearest: a sum of 7 over 2
                // pixels gives 4, not 3.
                to.bytes[(std::size_t(r) * width + c) * from.channels + channel] =
                    static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return to;
}

// libpng calls this for each piece of output; the pointer it hands back is the vector that
// encode_png registered.
void append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered behind the vector. An empty function is still needed, because given a null
// one libpng falls back on its own flush, which expects a FILE.
void no_flush(png_structp) {}

// The PNG file in memory. libpng reports errors by longjmp, so this stays
// plain C: no object with a destructor lives across the setjmp. Returns
// false when libpng failed.
bool encode_png(const Picture& picture, png_bytep* rows, std::vector<std::uint8_t>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers a failure of either create call; the destroy function accepts a pointer to a null
    // struct.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The first pass returns 0 and goes on; an error in a later libpng call lands here again with
    // a nonzero value. Neither png nor info changes after this point, so both still hold good
    // values for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                 picture.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Anything but one to five digits becomes 0 and fails the range test with the rest. The length
// limit keeps stoi from overflowing: "00512" is read as 512, while "000512" is refused.
int width_from(const std::string& answer, int largest)
{
    const std::size_t digits = answer.find_first_not_of("0123456789");
    const int width = digits == std::string::npos && !answer.empty() && answer.size() < 6 ? std::stoi(answer) : 0;
    if (width < 1 || width > largest) {
        throw raster::UsageError("the width is a whole number from 1 to " + std::to_string(largest) + ", not '" +
                                 answer + "'");
    }
    return width;
}

// The input is only read: an OUTPUT that is the input, under any name or
// link, is refused before anything is written.
void require_output_apart_from_input(const std::string& input, const std::string& output)
{
    raster::platform::FileFacts input_file;
    raster::platform::FileFacts output_file;
    if (raster::platform::file_facts(input, input_file) && raster::platform::file_facts(output, output_file) &&
        raster::platform::same_file(input_file, output_file)) {
        throw raster::Failure("OUTPUT " + raster::quoted(output) + " is the same file as " + raster::quoted(input) +
                              ", the input: writing it would destroy the input; nothing was written, choose another "
                              "OUTPUT");
    }
}

void preview(const std::vector<std::string>& arguments)
{
    const Kind& kind = kind_named(arguments[0]);
    const int width = arguments.size() == 4 ? width_from(arguments[3], kind.size.width) : kind.size.width;
    require_output_apart_from_input(arguments[1], arguments[2]);
    raster::Raster raster(kind.size);
    relief::read_raster(arguments[1], raster, kind.raster_kind);
    Picture picture = picture_of(kind, raster);
    if (width != picture.width) {
        picture = scaled_down(picture, width);
    }
    std::vector<png_bytep> rows;
    for (int r = 0; r < picture.height; ++r) {
        rows.push_back(picture.bytes.data() + std::size_t(r) * picture.width * picture.channels);
    }
    std::vector<std::uint8_t> png;
    if (!encode_png(picture, rows.data(), png)) {
        throw raster::Failure("cannot encode the picture of '" + arguments[1] + "'");
    }
    raster::Replacement out(arguments[2], raster::Replacement::Missing::create_when_done);
    out.write(png);
    out.finish();
}

}  // namespace

int main(int argc, char** argv)
{
    return raster::run_program(preview_program, argc, argv, [](const std::vector<std::string>& arguments) {
        preview(raster::parse_command_line(preview_program, arguments, {}, 3, 4).positionals);
    });
}
