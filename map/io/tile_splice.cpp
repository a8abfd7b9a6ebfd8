/*
 * Assembles the finished GeoTIFF by copying the made file whole, appending the compressed tiles,
 * then going back to fill in where they lie. A small TIFF parser, reading through a callback,
 * finds each IFD's arrays of tile offsets and sizes, and the same parser serves the made file,
 * each level's tiles and the sample tile of 0s. The steps depend on their order: the copy leaves
 * the output positioned where the first tile goes, tiles are written one after another without
 * seeking, and the arrays are overwritten last, once every place is known. Failures travel up as
 * empty results, which splice_tiles turns into a reason.
 */
#include "map/io/tile_splice.hpp"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "road/gdal_support.hpp"

namespace map::io {

namespace {

constexpr std::uint64_t tile_offsets_tag = 324;
constexpr std::uint64_t tile_byte_counts_tag = 325;

// More IFDs than any map's overviews: past this, a file's IFDs are taken to
// run in a circle.
constexpr std::size_t most_levels = 64;

// The bytes a value of a TIFF type takes, for the types a tile's place is
// given in; 0 for any other.
int value_bytes(std::uint64_t type)
{
    // TIFF's type codes and their widths: 3 is SHORT, 4 is LONG and 16 is LONG8. The 0 returned
    // for another type makes directory_arrays refuse the IFD.
    constexpr std::array<std::pair<std::uint64_t, int>, 3> sizes{{{3, 2}, {4, 4}, {16, 8}}};
    const auto found = std::find_if(sizes.begin(), sizes.end(), [&](const auto& row) { return row.first == type; });
    return found == sizes.end() ? 0 : found->second;
}

// The widths that differ between classic TIFF and BigTIFF. An entry is a 2-byte tag, a 2-byte
// type, a count and a value, so 2 + 2 + 4 + 4 = 12 bytes in a classic file and 2 + 2 + 8 + 8 = 20
// in a BigTIFF.
struct Layout {
    bool big_endian;
    bool big_tiff;
    [[nodiscard]] std::size_t count_bytes() const { return big_tiff ? 8 : 2; }
    [[nodiscard]] std::size_t entry_bytes() const { return big_tiff ? 20 : 12; }
    [[nodiscard]] std::size_t field_bytes() const { return big_tiff ? 8 : 4; }  // an entry's count, its value, a next IFD
    [[nodiscard]] std::uint64_t number(std::span<const std::uint8_t> bytes) const
    {
        return unsigned_at(bytes, big_endian);
    }
};

// The arrays of the IFD at `directory`, and where the next IFD is (0: none).
std::optional<std::pair<TileArrays, std::uint64_t>> directory_arrays(const ReadAt& read, const Layout& layout,
                                                                     std::uint64_t directory)
{
    const std::vector<std::uint8_t> count = read(directory, layout.count_bytes());
    if (count.size() != layout.count_bytes()) {
        return std::nullopt;
    }
    const std::uint64_t entries = layout.number(count);
    // The offset of the next IFD follows the entries directly, so one read takes both: 10 entries
    // of a classic file make 10 * 12 + 4 = 124 bytes.
    const std::size_t table_bytes = entries * layout.entry_bytes() + layout.field_bytes();
    const std::vector<std::uint8_t> table = read(directory + layout.count_bytes(), table_bytes);
    if (table.size() != table_bytes) {
        return std::nullopt;
    }
    TileArrays arrays;
    // Unequal to begin with, so that an IFD with neither array cannot pass the comparison of
    // counts below.
    std::array<std::uint64_t, 2> counts{0, 1};
    for (std::uint64_t e = 0; e < entries; ++e) {
        const std::uint8_t* entry = table.data() + e * layout.entry_bytes();
        const std::uint64_t tag = layout.number({entry, 2});
        if (tag != tile_offsets_tag && tag != tile_byte_counts_tag) {
            continue;
        }
        const bool offsets = tag == tile_offsets_tag;
        const int bytes = value_bytes(layout.number({entry + 2, 2}));
        const std::uint64_t values = layout.number({entry + 4, layout.field_bytes()});
        // In a classic file, one LONG offset takes 4 bytes and lies in this field, so its place is
        // worked out from the IFD's own; two take 8 bytes, and the field holds the file's offset
        // of the array instead. Either way the result is a place in the file that write_places can
        // overwrite.
        const std::uint8_t* field = entry + 4 + layout.field_bytes();
        // Values that fit in the entry's own field are kept there.
        const std::uint64_t at = values * std::uint64_t(bytes) <= layout.field_bytes()
                                     ? directory + layout.count_bytes() + std::uint64_t(field - table.data())
                                     : layout.number({field, layout.field_bytes()});
        (offsets ? arrays.offsets_at : arrays.sizes_at) = at;
        (offsets ? arrays.offset_bytes : arrays.size_bytes) = bytes;
        counts[offsets ? 0 : 1] = values;
    }
    // A width still 0 means that the array is absent, as in an image of strips, or of a type that
    // value_bytes does not know. Offsets and sizes are paired by index later, so their counts must
    // agree.
    if (arrays.offset_bytes == 0 || arrays.size_bytes == 0 || counts[0] != counts[1]) {
        return std::nullopt;
    }
    arrays.count = counts[0];
    return std::pair{arrays, layout.number({table.data() + table_bytes - layout.field_bytes(), layout.field_bytes()})};
}

}  // namespace

// Writes the lowest `bytes` bytes of the value and drops any above them, so a caller checks the
// range first where it matters, as array_bytes does. In 2 bytes, 258 becomes 1, 2 in big-endian
// order and 2, 1 in little-endian.
void put_unsigned(std::uint64_t value, int bytes, bool big_endian, std::span<std::uint8_t> at)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (big_endian ? bytes - 1 - i : i);
        at[std::size_t(i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

// The width is the span's length, at most 8 bytes.
std::uint64_t unsigned_at(std::span<const std::uint8_t> at, bool big_endian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const std::size_t shift = 8 * (big_endian ? at.size() - 1 - i : i);
        // Widened before the shift: a byte would otherwise be promoted to int, too narrow for the
        // shifts of up to 56 bits that an 8-byte number needs.
        value |= std::uint64_t(at[i]) << shift;
    }
    return value;
}

std::optional<TiffArrays> tiff_arrays(const ReadAt& read)
{
    // Enough for either header, 8 bytes in a classic file and 16 in a BigTIFF; a shorter answer is
    // accepted for a classic file only.
    const std::vector<std::uint8_t> header = read(0, 16);
    if (header.size() < 8 || header[0] != header[1] || (header[0] != 'I' && header[0] != 'M')) {
        return std::nullopt;
    }
    const bool big_endian = header[0] == 'M';
    const Layout layout{big_endian, unsigned_at({header.data() + 2, 2}, big_endian) == 43};
    if (layout.big_tiff && header.size() < 16) {
        return std::nullopt;
    }
    TiffArrays arrays{big_endian, {}};
    // A BigTIFF keeps its first IFD's offset in bytes 8 to 15, a classic file in bytes 4 to 7.
    std::uint64_t directory = layout.big_tiff ? layout.number({header.data() + 8, 8}) : layout.number({header.data() + 4, 4});
    while (directory != 0 && arrays.levels.size() < most_levels) {
        const auto found = directory_arrays(read, layout, directory);
        if (!found) {
            return std::nullopt;
        }
        arrays.levels.push_back(found->first);
        directory = found->second;
    }
    // An offset still not 0 means that the loop stopped at its limit with the chain going on. A
    // chain of exactly 64 IFDs that ends in 0 is accepted.
    if (arrays.levels.empty() || directory != 0) {
        return std::nullopt;
    }
    return arrays;
}

namespace {

// A tile's place in a file.
struct Place {
    std::uint64_t offset = 0;  // 0: left out
    std::uint64_t size = 0;
    [[nodiscard]] bool left_out() const { return offset == 0 || size == 0; }
};
using Levels = std::vector<std::vector<Place>>;  // each IFD's, in the file's order

// A file of GDAL's virtual file layer, closed with it.
struct VsiFile {
    VSILFILE* file;
    explicit VsiFile(VSILFILE* opened) : file(opened) {}
    ~VsiFile()
    {
        if (file != nullptr) {
            VSIFCloseL(file);
        }
    }
    VsiFile(const VsiFile&) = delete;
    VsiFile& operator=(const VsiFile&) = delete;

    [[nodiscard]] std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t bytes) const
    {
        std::vector<std::uint8_t> read(bytes);
        if (VSIFSeekL(file, offset, SEEK_SET) != 0) {
            return {};
        }
        // Cut to what was really read, so that callers find a short read by comparing sizes.
        read.resize(VSIFReadL(read.data(), 1, bytes, file));
        return read;
    }
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes) const
    {
        return VSIFWriteL(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    [[nodiscard]] bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const
    {
        return VSIFSeekL(file, offset, SEEK_SET) == 0 && write(bytes);
    }
    [[nodiscard]] std::uint64_t size() const
    {
        // Leaves the file positioned at its end, which does not disturb read_at or write_at, as
        // both seek first.
        return VSIFSeekL(file, 0, SEEK_END) == 0 ? VSIFTellL(file) : 0;
    }
    // Closing can be what reports a failed write of buffered data, a result the destructor
    // ignores. The handle is given up first, so that the destructor does not close it a second
    // time.
    [[nodiscard]] bool close() { return VSIFCloseL(std::exchange(file, nullptr)) == 0; }
};

// The TIFF's arrays, and every level's places as they hold them.
std::optional<std::pair<TiffArrays, Levels>> places_of(const VsiFile& file)
{
    const ReadAt read = [&](std::uint64_t offset, std::size_t bytes) { return file.read_at(offset, bytes); };
    const std::optional<TiffArrays> arrays = tiff_arrays(read);
    if (!arrays) {
        return std::nullopt;
    }
    Levels levels;
    for (const TileArrays& level : arrays->levels) {
        const std::vector<std::uint8_t> offsets = read(level.offsets_at, level.count * std::size_t(level.offset_bytes));
        const std::vector<std::uint8_t> sizes = read(level.sizes_at, level.count * std::size_t(level.size_bytes));
        // A short array would leave some tiles without a place, so the whole file is refused.
        if (offsets.size() != level.count * std::size_t(level.offset_bytes) ||
            sizes.size() != level.count * std::size_t(level.size_bytes)) {
            return std::nullopt;
        }
        std::vector<Place>& places = levels.emplace_back();
        for (std::size_t i = 0; i < level.count; ++i) {
            places.push_back({unsigned_at({offsets.data() + i * std::size_t(level.offset_bytes), std::size_t(level.offset_bytes)},
                                          arrays->big_endian),
                              unsigned_at({sizes.data() + i * std::size_t(level.size_bytes), std::size_t(level.size_bytes)},
                                          arrays->big_endian)});
        }
    }
    return std::pair{*arrays, levels};
}

// True where every tile of the made file is left out.
bool all_left_out(const Levels& made)
{
    return std::all_of(made.begin(), made.end(), [](const std::vector<Place>& level) {
        return std::all_of(level.begin(), level.end(), [](const Place& place) { return place.left_out(); });
    });
}

// A tile of 0s as GDAL compresses one with `options`, `width` x `height`.
std::vector<std::uint8_t> empty_tile(const std::vector<CreationOption>& options, int width, int height)
{
    // The /vsimem files are shared by the whole process; the address of `options` keeps apart
    // calls that hold different lists at the same time.
    const std::string name = CPLSPrintf("/vsimem/map_empty_tile_%p.tif", static_cast<const void*>(&options));
    CPLStringList list;
    for (const CreationOption& option : options) {
        list.SetNameValue(std::string(option.name).c_str(), std::string(option.value).c_str());
    }
    // Set after the caller's options, since SetNameValue replaces a value of the same name.
    list.SetNameValue("SPARSE_OK", "FALSE");  // so that the tile of 0s is written
    list.SetNameValue("BIGTIFF", "NO");
    {
        // No pixel is written: GDAL fills the missing block with 0s when the dataset closes. The
        // inner scope ends the dataset before the file is read back below.
        const gdal_support::Dataset tile(
            GDALCreate(GDALGetDriverByName("GTiff"), name.c_str(), width, height, 1, GDT_Byte, list.List()));
        if (!tile) {
            return {};
        }
    }
    std::vector<std::uint8_t> bytes;
    {
        const VsiFile file(VSIFOpenL(name.c_str(), "rb"));
        const auto places = file.file != nullptr ? places_of(file) : std::nullopt;
        // The raster is one block in size, so exactly one level of one tile is expected. Options
        // that gave blocks of half the width and height would make four tiles, and the empty
        // result then stops splice_tiles.
        if (places && places->second.size() == 1 && places->second[0].size() == 1 && !places->second[0][0].left_out()) {
            bytes = file.read_at(places->second[0][0].offset, places->second[0][0].size);
        }
    }
    VSIUnlink(name.c_str());
    return bytes;
}

// The array of `values` as the TIFF keeps it; nothing where one is too large.
std::optional<std::vector<std::uint8_t>> array_bytes(const std::vector<Place>& places, bool offsets, int bytes,
                                                     bool big_endian)
{
    std::vector<std::uint8_t> array(places.size() * std::size_t(bytes));
    for (std::size_t i = 0; i < places.size(); ++i) {
        const std::uint64_t value = offsets ? places[i].offset : places[i].size;
        // A 4-byte array holds values up to 4294967295; for 4294967296 the shift by 32 leaves 1,
        // and the array is refused rather than cut short. Eight bytes hold any value, and a shift
        // by 64 would be undefined.
        if (bytes < 8 && value >> (8 * bytes) != 0) {
            return std::nullopt;
        }
        put_unsigned(value, bytes, big_endian, {array.data() + i * std::size_t(bytes), std::size_t(bytes)});
    }
    return array;
}

// Relies on splice_tiles setting errno to 0 before its file work, so that 0 here means that no
// call left a reason.
std::string system_reason(const char* doing)
{
    return std::string(doing) + ": " + (errno != 0 ? std::strerror(errno) : "the system gives no reason");
}

}  // namespace

namespace {

// Where each level's tiles come from: the tiles made ahead, or the tile
// of 0s where they left one out.
struct Sources {
    // Held by pointer because a VsiFile can be neither copied nor moved, and the vector grows.
    std::vector<std::unique_ptr<VsiFile>> files;  // each level's
    Levels places;
    std::vector<std::uint8_t> empty;

    [[nodiscard]] std::vector<std::uint8_t> bytes_of(std::size_t level, std::size_t i) const
    {
        const Place& place = places[level][i];
        if (place.left_out()) {
            return empty;
        }
        std::vector<std::uint8_t> bytes = files[level]->read_at(place.offset, place.size);
        // A short read gives an empty result, which write_tiles takes as a failure.
        return bytes.size() == place.size ? bytes : std::vector<std::uint8_t>{};
    }
};

// Every level's tiles written to `out` from `at` on, the smallest level
// first, each behind its size and followed by its last 4 bytes; their new
// places, or nothing where a read or a write failed.
std::optional<Levels> write_tiles(const VsiFile& out, std::uint64_t at, const Sources& sources)
{
    // Indexed in the order of the IFDs, though filled from the last level back to the first, so
    // that write_places can match it to the arrays.
    Levels placed(sources.places.size());
    for (std::size_t level = placed.size(); level-- > 0;) {
        for (std::size_t i = 0; i < sources.places[level].size(); ++i) {
            const std::vector<std::uint8_t> bytes = sources.bytes_of(level, i);
            std::array<std::uint8_t, 4> leader{};
            put_unsigned(bytes.size(), 4, false, leader);
            // Fewer than 4 bytes means a failed read, and would leave nothing to repeat behind the
            // tile. The leader is little-endian even where the file is big-endian.
            if (bytes.size() < 4 || !out.write(leader) || !out.write(bytes) ||
                !out.write({bytes.data() + bytes.size() - 4, 4})) {
                return std::nullopt;
            }
            // The place points at the tile itself, past its leader. With `at` 1000 and a tile of
            // 500 bytes, the leader is at 1000, the tile at 1004, the repeated bytes at 1504, and
            // the next leader at 1508. This holds only while `at` equals the output's position.
            placed[level].push_back({at + 4, bytes.size()});
            at += bytes.size() + 8;
        }
    }
    return placed;
}

// The first `bytes` bytes of `from`, copied to `to`.
bool copy_start(const VsiFile& from, const VsiFile& to, std::uint64_t bytes)
{
    constexpr std::size_t chunk = std::size_t(4) << 20;
    for (std::uint64_t done = 0; done < bytes;) {
        const std::vector<std::uint8_t> read = from.read_at(done, std::size_t(std::min<std::uint64_t>(chunk, bytes - done)));
        // An empty read before the end is a failure, and would otherwise keep the loop from
        // advancing; a merely short one is written and the next read goes on from there.
        if (read.empty() || !to.write(read)) {
            return false;
        }
        done += read.size();
    }
    return true;
}

// The new places written into `out`'s arrays, which lie where the made
// file's do.
bool write_places(const VsiFile& out, const TiffArrays& arrays, const Levels& placed)
{
    // The arrays are overwritten where they stand, which fits because sources_of has matched each
    // level's count of tiles and array_bytes keeps the width of each value.
    for (std::size_t level = 0; level < placed.size(); ++level) {
        const TileArrays& at = arrays.levels[level];
        const auto offsets = array_bytes(placed[level], true, at.offset_bytes, arrays.big_endian);
        const auto sizes = array_bytes(placed[level], false, at.size_bytes, arrays.big_endian);
        if (!offsets || !sizes || !out.write_at(at.offsets_at, *offsets) || !out.write_at(at.sizes_at, *sizes)) {
            return false;
        }
    }
    return true;
}

constexpr const char* laid_out_otherwise = "GDAL laid the file out otherwise than the map's writer takes it";

}  // namespace

namespace {

// The tiles made ahead, each level's as its file holds them, alike in
// number to the made file's; nothing where a file cannot be read so.
std::optional<Sources> sources_of(const std::vector<std::string>& tiles, const Levels& made)
{
    Sources sources;
    if (tiles.size() != made.size()) {
        return std::nullopt;
    }
    for (std::size_t level = 0; level < tiles.size(); ++level) {
        auto& file = sources.files.emplace_back(std::make_unique<VsiFile>(VSIFOpenL(tiles[level].c_str(), "rb")));
        const auto layout = file->file != nullptr ? places_of(*file) : std::nullopt;
        // Only a tiles file's first IFD is used; there is one, as tiff_arrays refuses a file
        // without any. The counts must match for the new places to fill the made file's arrays
        // exactly.
        if (!layout || layout->second.front().size() != made[level].size()) {
            return std::nullopt;
        }
        sources.places.push_back(layout->second.front());
    }
    return sources;
}

// The block of the tiles' first file, which every level's shares.
std::optional<std::array<int, 2>> block_of(const std::string& tiles)
{
    const gdal_support::Dataset file(GDALOpen(tiles.c_str(), GA_ReadOnly));
    if (!file) {
        return std::nullopt;
    }
    std::array<int, 2> block{};
    GDALGetBlockSize(GDALGetRasterBand(file.get(), 1), &block[0], &block[1]);
    return block;
}

}  // namespace

std::optional<std::string> splice_tiles(const std::string& made_name, const std::vector<std::string>& tiles,
                                        const std::vector<CreationOption>& options, const std::string& final_name)
{
    const std::optional<std::array<int, 2>> block = tiles.empty() ? std::nullopt : block_of(tiles.front());
    if (!block) {
        return gdal_support::reason();
    }
    errno = 0;
    const VsiFile made(VSIFOpenL(made_name.c_str(), "rb"));
    // Opening for writing empties a file already there, so the final name must differ from the
    // made file's and from those of the tiles.
    VsiFile out(VSIFOpenL(final_name.c_str(), "wb"));
    if (made.file == nullptr || out.file == nullptr) {
        return system_reason("cannot open the map's tiles");
    }
    const auto made_layout = places_of(made);
    std::optional<Sources> sources = made_layout ? sources_of(tiles, made_layout->second) : std::nullopt;
    // A tile already in the made file would be copied with its start and then lose its place to
    // the new one, so the made file must hold none.
    if (!sources || !all_left_out(made_layout->second)) {
        return laid_out_otherwise;
    }
    sources->empty = empty_tile(options, (*block)[0], (*block)[1]);
    // The made file's whole length is copied, so this is also where the first tile's leader goes.
    const std::uint64_t start = made.size();
    if (sources->empty.size() < 4) {
        return laid_out_otherwise;
    }
    if (!copy_start(made, out, start)) {
        return system_reason("cannot write the map's tiles");
    }
    const std::optional<Levels> placed = write_tiles(out, start, *sources);
    // Tiles first, then their places, then the close, whose result counts because the last bytes
    // may only be written there. Nothing returned means success.
    if (!placed || !write_places(out, made_layout->first, *placed) || !out.close()) {
        return system_reason("cannot write the map's tiles");
    }
    return std::nullopt;
}

}  // namespace map::io
