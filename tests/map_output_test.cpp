// The map's output file: each kind in each format read back with GDAL, and
// the old output kept whole through every way the writing can stop.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.hpp"
#include "core/temporary_names.hpp"
#include "road/gdal_support.hpp"
#include "map/io/formats.hpp"
#include "map/io/ground_spill.hpp"
#include "map/io/output.hpp"
#include "tests/support/fault_injection.hpp"
#include "tests/support/testing_support.hpp"

namespace {

namespace fs = std::filesystem;
using map::MapKind;
using map::io::MapWriter;
using testing_support::Bytes;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::write_file;

// Wider than one final block, so that the GeoTIFF has overviews, and of odd
// height, so that the last row of a level stands alone.
constexpr int map_width = 700;
constexpr int map_height = 601;

// A map as the tool makes one: shaded pixels 16 ... 255 inside, 0 in its
// frame and in an outside that covers the left third.
Bytes relief_pixels()
{
    Bytes pixels = testing_support::random_bytes(std::size_t(map_width) * map_height, 7);
    for (int y = 0; y < map_height; ++y) {
        for (int x = 0; x < map_width; ++x) {
            std::uint8_t& pixel = pixels[std::size_t(y) * map_width + x];
            const bool outside = x < map_width / 3 || y == 0 || x == map_width - 1 || y == map_height - 1;
            pixel = outside ? 0 : static_cast<std::uint8_t>(16 + pixel % 240);
        }
    }
    return pixels;
}

// The colours that GDAL shows a map's bytes in, as red, green, blue and
// alpha a pixel: the anaglyph's fold (red the high nibble, green the low,
// each level times 17, and 0 transparent) as the tool wrote it before it
// wrote the fold's byte itself.
Bytes fold_colours(const Bytes& folded)
{
    Bytes colours;
    for (const std::uint8_t value : folded) {
        colours.insert(colours.end(),
                       {static_cast<std::uint8_t>((value >> 4) * 17), static_cast<std::uint8_t>((value & 15) * 17), 0,
                        static_cast<std::uint8_t>(value == 0 ? 0 : 255)});
    }
    return colours;
}

map::io::MapFrame frame()
{
    const gdal_support::SpatialReference utm(OSRNewSpatialReference(nullptr));
    EXPECT_EQ(OSRImportFromEPSG(utm.get(), 32633), OGRERR_NONE);
    return {map_width, map_height, {500000, 30, 0, 4100000, 0, -30}, gdal_support::wkt_of(utm.get())};
}

// Gives the writer its rows in bands that end nowhere near a block's edge.
void write_rows(MapWriter& writer, const Bytes& pixels)
{
    constexpr int band_rows = 97;
    const std::size_t row_bytes = std::size_t(map_width);
    for (int row = 0; row < map_height; row += band_rows) {
        const int rows = std::min(band_rows, map_height - row);
        writer.write_rows(row, rows, std::span(pixels).subspan(row * row_bytes, rows * row_bytes));
    }
}

void write_map(const fs::path& output, MapKind kind, const std::function<void(double)>& progress = {})
{
    MapWriter writer(output.string(), kind, frame());
    write_rows(writer, relief_pixels());
    writer.finish(progress);
}

Bytes read_pixels(GDALDatasetH dataset)
{
    const int bands = GDALGetRasterCount(dataset);
    const int width = GDALGetRasterXSize(dataset);
    const int height = GDALGetRasterYSize(dataset);
    Bytes pixels(std::size_t(width) * height * bands);
    EXPECT_EQ(GDALDatasetRasterIO(dataset, GF_Read, 0, 0, width, height, pixels.data(), width, height, GDT_Byte, bands,
                                  nullptr, bands, bands * width, 1),
              CE_None);
    return pixels;
}

// The map's colours as a viewer shows them: its colour table expanded to
// red, green, blue and alpha, as gdal_translate -expand rgba does.
Bytes shown_colours(GDALDatasetH dataset)
{
    const char* const arguments[] = {"-of", "MEM", "-expand", "rgba", nullptr};
    const gdal_support::TranslateOptions options(GDALTranslateOptionsNew(const_cast<char**>(arguments), nullptr));
    const gdal_support::Dataset expanded(GDALTranslate("", dataset, options.get(), nullptr));
    EXPECT_TRUE(expanded);
    return expanded ? read_pixels(expanded.get()) : Bytes{};
}

class MapOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gdal_support::start(); }

    testing_support::ScratchDirectory folder_;
};

struct Written {
    MapKind kind;
    const char* name;
    std::set<std::string> files;  // in the folder afterwards
};

// The format table: each name to its row in any case, none to two rows, a
// driver for each that this GDAL has, and the refusal's choices from it.
TEST(MapFormats, EachNameFindsOneRowWithADriverThisGdalHas)
{
    gdal_support::start();
    struct Named {
        const char* output;
        const char* format;  // nullptr: none
    };
    const Named names[] = {
        {"map.tif", "GeoTIFF"}, {"dir.png/MAP.TIFF", "GeoTIFF"}, {"map.png", "PNG"},    {"Map.Png", "PNG"},
        {"map.tif.png", "PNG"}, {"map.jpg", nullptr},            {"tif", nullptr},       {".tif", nullptr},
        {"map.tif.", nullptr},  {"map", nullptr},
    };
    for (const Named& named : names) {
        const map::io::MapFormat* format = map::io::format_named_by(named.output);
        EXPECT_EQ(format == nullptr ? std::string("none") : std::string(format->name),
                  named.format == nullptr ? "none" : named.format)
            << named.output;
    }
    std::set<std::string_view> suffixes;
    for (const map::io::MapFormat& format : map::io::map_formats()) {
        SCOPED_TRACE(format.name);
        for (const std::string_view suffix : format.suffixes) {
            EXPECT_TRUE(suffixes.insert(suffix).second) << suffix << " names two formats";
            EXPECT_EQ(map::io::format_named_by("map" + std::string(suffix)), &format);
        }
        EXPECT_TRUE(std::any_of(format.drivers.begin(), format.drivers.end(), [](const map::io::FinalDriver& driver) {
            return GDALGetDriverByName(std::string(driver.name).c_str()) != nullptr;
        }));
    }
    EXPECT_EQ(map::io::map_formats().front().largest_side, 0) << "the format a map too large is named for";
    EXPECT_EQ(map::io::format_choices(), "name it .tif (a GeoTIFF) or .png (a PNG)");
}

TEST_F(MapOutput, WritesEachKindInEachFormatAsGdalReadsItBack)
{
    const bool cog = GDALGetDriverByName("COG") != nullptr;
    const Written cases[] = {
        {MapKind::relief, "map.tif", {"map.tif"}},
        {MapKind::anaglyph, "map.tiff", {"map.tiff"}},
        {MapKind::relief, "map.png", {"map.png", "map.pgw", "map.png.aux.xml"}},
        {MapKind::anaglyph, "MAP.PNG", {"MAP.PNG", "MAP.pgw", "MAP.PNG.aux.xml"}},
    };
    for (const Written& written : cases) {
        SCOPED_TRACE(written.name);
        const testing_support::ScratchDirectory folder;
        std::vector<double> progress;
        write_map(folder / written.name, written.kind, [&](double done) { progress.push_back(done); });
        EXPECT_EQ(names_in(folder.path()), written.files);  // and no new file left beside them
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 1.0);

        const gdal_support::Dataset map(GDALOpen((folder / written.name).string().c_str(), GA_ReadOnly));
        ASSERT_TRUE(map);
        ASSERT_EQ(GDALGetRasterCount(map.get()), 1);
        EXPECT_EQ(read_pixels(map.get()), relief_pixels());
        std::array<double, 6> geotransform{};
        ASSERT_EQ(GDALGetGeoTransform(map.get(), geotransform.data()), CE_None);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(geotransform[i], frame().geotransform[i], 1e-9) << i;
        }
        const gdal_support::SpatialReference expected(OSRNewSpatialReference(frame().wkt.c_str()));
        const OGRSpatialReferenceH read = GDALGetSpatialRef(map.get());
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(OSRIsSame(read, expected.get()));

        const GDALRasterBandH first = GDALGetRasterBand(map.get(), 1);
        int has_nodata = 0;
        EXPECT_EQ(GDALGetRasterNoDataValue(first, &has_nodata), 0.0);
        EXPECT_TRUE(has_nodata);
        if (written.kind == MapKind::relief) {
            EXPECT_EQ(GDALGetRasterColorInterpretation(first), GCI_GrayIndex);
        } else {
            EXPECT_EQ(GDALGetRasterColorInterpretation(first), GCI_PaletteIndex);
            EXPECT_EQ(shown_colours(map.get()), fold_colours(relief_pixels()));
        }
        if (std::string(GDALGetDriverShortName(GDALGetDatasetDriver(map.get()))) == "GTiff") {
            EXPECT_STREQ(GDALGetMetadataItem(map.get(), "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
            int block_width = 0;
            int block_height = 0;
            GDALGetBlockSize(first, &block_width, &block_height);
            EXPECT_EQ(block_width, 512);
            EXPECT_EQ(block_height, 512);
            EXPECT_EQ(GDALGetOverviewCount(first), 1);
            if (cog) {
                EXPECT_STREQ(GDALGetMetadataItem(map.get(), "LAYOUT", "IMAGE_STRUCTURE"), "COG");
            }
        }
    }
}

// The overviews average the pixels with data alone: a pixel of the first
// overview is 0 exactly where the four below it are, and never darker than
// the darkest shade elsewhere; the anaglyph's likewise, nibble by nibble.
TEST_F(MapOutput, OverviewsKeepTheOutsideOutOfTheMap)
{
    for (const MapKind kind : {MapKind::relief, MapKind::anaglyph}) {
        const fs::path output = folder_ / (kind == MapKind::relief ? "relief.tif" : "anaglyph.tif");
        write_map(output, kind);
        const gdal_support::Dataset map(GDALOpen(output.string().c_str(), GA_ReadOnly));
        ASSERT_TRUE(map);
        const GDALRasterBandH overview = GDALGetOverview(GDALGetRasterBand(map.get(), 1), 0);
        ASSERT_NE(overview, nullptr);
        const int width = GDALGetRasterBandXSize(overview);
        const int height = GDALGetRasterBandYSize(overview);
        ASSERT_EQ(width, (map_width + 1) / 2);
        ASSERT_EQ(height, (map_height + 1) / 2);
        Bytes averaged(std::size_t(width) * height);
        ASSERT_EQ(GDALRasterIO(overview, GF_Read, 0, 0, width, height, averaged.data(), width, height, GDT_Byte, 0, 0),
                  CE_None);
        const Bytes relief = relief_pixels();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                bool any_data = false;
                for (int dy = 0; dy < 2 && 2 * y + dy < map_height; ++dy) {
                    for (int dx = 0; dx < 2 && 2 * x + dx < map_width; ++dx) {
                        any_data = any_data || relief[std::size_t(2 * y + dy) * map_width + 2 * x + dx] != 0;
                    }
                }
                const std::uint8_t pixel = averaged[std::size_t(y) * width + x];
                ASSERT_EQ(pixel != 0, any_data) << x << ", " << y;
                if (kind == MapKind::relief) {
                    ASSERT_TRUE(pixel == 0 || pixel >= 16) << x << ", " << y;
                }
            }
        }
    }
}

// Pieces of odd sizes, across the draft's blocks, written out of order on
// three threads a band of them at a time, then their rows told whole, make
// the same file to the byte as the same pixels given as whole rows.
TEST_F(MapOutput, PiecesInAnyOrderOnSeveralThreadsMakeTheSameFileAsWholeRows)
{
    constexpr int piece_width = 173;
    constexpr int piece_height = 131;
    const Bytes pixels = relief_pixels();
    for (const MapKind kind : {MapKind::relief, MapKind::anaglyph}) {
        for (const char* suffix : {".tif", ".png"}) {
            SCOPED_TRACE(suffix);
            const fs::path rows_output = folder_ / (std::string("rows") + suffix);
            const fs::path pieces_output = folder_ / (std::string("pieces") + suffix);
            MapWriter by_rows(rows_output.string(), kind, frame());
            write_rows(by_rows, pixels);
            by_rows.finish();
            MapWriter by_pieces(pieces_output.string(), kind, frame());
            for (int row = 0; row < map_height; row += piece_height) {
                const int rows = std::min(piece_height, map_height - row);
                std::vector<std::thread> threads;
                for (int k = 0; k < 3; ++k) {
                    threads.emplace_back([&, k] {
                        // Each thread its columns of pieces, right to left.
                        for (int column = (map_width - 1) / piece_width * piece_width - k * piece_width; column >= 0;
                             column -= 3 * piece_width) {
                            const int columns = std::min(piece_width, map_width - column);
                            Bytes piece;
                            for (int y = row; y < row + rows; ++y) {
                                const auto line = pixels.begin() + std::ptrdiff_t(y) * map_width + column;
                                piece.insert(piece.end(), line, line + columns);
                            }
                            by_pieces.write_piece(column, row, columns, rows, piece);
                        }
                    });
                }
                for (std::thread& thread : threads) {
                    thread.join();
                }
                by_pieces.rows_whole(row, rows);
            }
            by_pieces.finish();
            EXPECT_TRUE(read_file(pieces_output) == read_file(rows_output));
        }
    }
}

struct OldOutput {
    const char* name;
    std::vector<const char*> sidecars;  // old files beside it, which stay as they are too
};

const OldOutput old_outputs[] = {{"map.tif", {}}, {"map.png", {"map.pgw", "map.png.aux.xml"}}};

void write_old_files(const testing_support::ScratchDirectory& folder, const OldOutput& old)
{
    write_file(folder / old.name, Bytes{'o', 'l', 'd'});
    for (const char* sidecar : old.sidecars) {
        write_file(folder / sidecar, Bytes{'s', 'i', 'd', 'e'});
    }
}

void expect_old_files(const testing_support::ScratchDirectory& folder, const OldOutput& old)
{
    std::set<std::string> names{old.name};
    EXPECT_EQ(read_file(folder / old.name), (Bytes{'o', 'l', 'd'}));
    for (const char* sidecar : old.sidecars) {
        EXPECT_EQ(read_file(folder / sidecar), (Bytes{'s', 'i', 'd', 'e'}));
        names.insert(sidecar);
    }
    EXPECT_EQ(names_in(folder.path()), names);  // no new file left beside them
}

TEST_F(MapOutput, AWriterDestroyedBeforeItsFinishLeavesTheOldOutputAsItWas)
{
    for (const OldOutput& old : old_outputs) {
        SCOPED_TRACE(old.name);
        const testing_support::ScratchDirectory folder;
        write_old_files(folder, old);
        {
            MapWriter writer((folder / old.name).string(), MapKind::relief, frame());
            const Bytes pixels = relief_pixels();
            writer.write_rows(0, 300, std::span(pixels).first(std::size_t(300) * map_width));
        }
        expect_old_files(folder, old);
    }
}

// While it lives, every file grows to `bytes` at most: a write past that
// fails as on a full disk (EFBIG), rather than stopping the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old_), 0);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// GDAL without one of its drivers (none for ""), while this lives.
class WithoutDriver {
public:
    explicit WithoutDriver(const char* name) : driver_(GDALGetDriverByName(name))
    {
        if (driver_ != nullptr) {
            GDALDeregisterDriver(driver_);
        }
    }
    ~WithoutDriver()
    {
        if (driver_ != nullptr) {
            GDALRegisterDriver(driver_);
        }
    }
    WithoutDriver(const WithoutDriver&) = delete;
    WithoutDriver& operator=(const WithoutDriver&) = delete;

private:
    GDALDriverH driver_;
};

TEST_F(MapOutput, AFailureInTheMiddleOrAtTheEndLeavesTheOldOutputAsItWas)
{
    struct Failing {
        const OldOutput& old;
        bool full_disk;  // else GDAL cannot make the final format
    };
    for (const Failing failing : {Failing{old_outputs[0], true}, {old_outputs[1], true}, {old_outputs[1], false}}) {
        SCOPED_TRACE(std::string(failing.old.name) + (failing.full_disk ? ": full disk" : ": no PNG driver"));
        const testing_support::ScratchDirectory folder;
        write_old_files(folder, failing.old);
        const std::string output = (folder / failing.old.name).string();
        try {
            MapWriter writer(output, MapKind::relief, frame());
            write_rows(writer, relief_pixels());
            // The draft's blocks stay in GDAL's cache until finish().
            const FileSizeLimit limit(failing.full_disk ? 65536 : RLIM_INFINITY);
            const WithoutDriver no_png(failing.full_disk ? "" : "PNG");
            writer.finish();
            ADD_FAILURE() << "no failure";
        } catch (const raster::Failure& failure) {
            const std::string message = failure.what();
            EXPECT_NE(message.find("the old '" + output + "' is as it was"), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        expect_old_files(folder, failing.old);
    }
}

// A tile's compressed bytes, as they lie in a GeoTIFF.
Bytes raw_tile(const fs::path& path, GDALRasterBandH band, int x, int y)
{
    const char* offset = GDALGetMetadataItem(band, CPLSPrintf("BLOCK_OFFSET_%d_%d", x, y), "TIFF");
    const char* size = GDALGetMetadataItem(band, CPLSPrintf("BLOCK_SIZE_%d_%d", x, y), "TIFF");
    if (offset == nullptr || size == nullptr) {
        return {};
    }
    const Bytes file = read_file(path);
    const std::size_t from = std::stoull(offset);
    return Bytes(file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(from + std::stoull(size)));
}

TEST_F(MapOutput, WithoutTheCogDriverWritesATiledGeoTiffWithOverviews)
{
    write_map(folder_ / "cog.tif", MapKind::anaglyph);
    {
        const WithoutDriver no_cog("COG");
        write_map(folder_ / "map.tif", MapKind::anaglyph);
    }
    const gdal_support::Dataset map(GDALOpen((folder_ / "map.tif").string().c_str(), GA_ReadOnly));
    ASSERT_TRUE(map);
    EXPECT_EQ(read_pixels(map.get()), relief_pixels());
    EXPECT_EQ(shown_colours(map.get()), fold_colours(relief_pixels()));
    EXPECT_STREQ(GDALGetMetadataItem(map.get(), "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    const GDALRasterBandH first = GDALGetRasterBand(map.get(), 1);
    int block_width = 0;
    int block_height = 0;
    GDALGetBlockSize(first, &block_width, &block_height);
    EXPECT_EQ(block_width, 512);
    EXPECT_EQ(block_height, 512);
    EXPECT_EQ(GDALGetOverviewCount(first), 1);
    // The same tiles as the COG's, compressed alike.
    const gdal_support::Dataset cog(GDALOpen((folder_ / "cog.tif").string().c_str(), GA_ReadOnly));
    ASSERT_TRUE(cog);
    const GDALRasterBandH cog_band = GDALGetRasterBand(cog.get(), 1);
    for (int y = 0; y * 512 < map_height; ++y) {
        for (int x = 0; x * 512 < map_width; ++x) {
            const Bytes tile = raw_tile(folder_ / "map.tif", first, x, y);
            EXPECT_FALSE(tile.empty());
            EXPECT_EQ(tile, raw_tile(folder_ / "cog.tif", cog_band, x, y)) << x << " " << y;
        }
    }
}

TEST_F(MapOutput, TheNewOutputTakesTheOldOnesOwnerAndPermissions)
{
    if (const char* missing = testing_support::posix_only()) {
        GTEST_SKIP() << missing;
    }
    const bool root = testing_support::only_root() == nullptr;
    const testing_support::Owner someone{4321, 4321};
    for (const char* name : {"map.tif", "map.png", "map.pgw"}) {
        write_file(folder_ / name, Bytes{'o', 'l', 'd'});
        fs::permissions(folder_ / name, fs::perms(0640));
        if (root) {
            testing_support::set_owner(folder_ / name, someone);
        }
    }
    write_map(folder_ / "map.tif", MapKind::relief);
    write_map(folder_ / "map.png", MapKind::relief);
    for (const char* name : {"map.tif", "map.png", "map.pgw"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing_support::status_of(folder_ / name).permissions, 0640U);
        EXPECT_NE(read_file(folder_ / name), (Bytes{'o', 'l', 'd'}));
        if (root) {
            EXPECT_EQ(testing_support::owner_of(folder_ / name), someone);
        }
    }
}

// An output with another name (a hard link) is rewritten in place, so that
// both names lead to the new map.
TEST_F(MapOutput, AnOutputWithAnotherNameIsRewrittenInPlace)
{
    write_file(folder_ / "map.tif", Bytes{'o', 'l', 'd'});
    fs::create_hard_link(folder_ / "map.tif", folder_ / "same.tif");
    write_map(folder_ / "map.tif", MapKind::relief);
    EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"map.tif", "same.tif"}));
    EXPECT_EQ(read_file(folder_ / "same.tif"), read_file(folder_ / "map.tif"));
    const gdal_support::Dataset map(GDALOpen((folder_ / "same.tif").string().c_str(), GA_ReadOnly));
    ASSERT_TRUE(map);
    EXPECT_EQ(read_pixels(map.get()), relief_pixels());
}

// The coordinate system that GDAL reads beside a PNG belongs to the old map:
// a map without one does not keep it.
TEST_F(MapOutput, APngWithoutACoordinateSystemLeavesNoneOfTheOldOne)
{
    write_map(folder_ / "map.png", MapKind::relief);
    map::io::MapFrame no_system = frame();
    no_system.wkt.clear();
    {
        MapWriter writer((folder_ / "map.png").string(), MapKind::relief, no_system);
        write_rows(writer, relief_pixels());
        writer.finish();
    }
    EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"map.png", "map.pgw"}));
    const gdal_support::Dataset map(GDALOpen((folder_ / "map.png").string().c_str(), GA_ReadOnly));
    ASSERT_TRUE(map);
    EXPECT_EQ(GDALGetSpatialRef(map.get()), nullptr);
}

TEST_F(MapOutput, RefusesANameOrASizeItCannotWriteBeforeWritingAnything)
{
    struct Refused {
        const char* name;
        int width;
        const char* reason;
    };
    const Refused cases[] = {
        {"map.jpg", map_width, "name it .tif (a GeoTIFF) or .png (a PNG)"},
        {"map", map_width, "name it .tif (a GeoTIFF) or .png (a PNG)"},
        {"map.tif.part", map_width, "name it .tif (a GeoTIFF) or .png (a PNG)"},
        {"map.png", 1'000'001, "would be a PNG of 1000001 x 601 pixels, past the 1000000 a side"},
    };
    for (const Refused& refused : cases) {
        SCOPED_TRACE(refused.name);
        const testing_support::ScratchDirectory folder;
        const std::string output = (folder / refused.name).string();
        map::io::MapFrame too_wide = frame();
        too_wide.width = refused.width;
        try {
            MapWriter writer(output, MapKind::anaglyph, too_wide);
            ADD_FAILURE() << "not refused";
        } catch (const raster::Failure& failure) {
            const std::string message = failure.what();
            EXPECT_NE(message.find("OUTPUT '" + output + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(refused.reason), std::string::npos) << message;
            EXPECT_NE(message.find("nothing was written"), std::string::npos) << message;
        }
        EXPECT_TRUE(names_in(folder.path()).empty());
    }
}

// The writer run whole under strace, killed or failing at calls through
// its run: OUTPUT is the whole old file or the whole new one, a failure is
// one line that names it, and what stays beside it is only the new files
// of a killed run, which a later one removes (above).
TEST_F(MapOutput, AKillOrAFailingCallLeavesTheOldOutputOrTheNewOneWhole)
{
    SKIP_UNLESS_FAULT_INJECTION();
    struct Injected {
        std::string output;
        std::string world_file;  // empty for none
        std::vector<const char*> calls;
    };
    // The GeoTIFF's whole run; the PNG's replacements, of the map and then
    // of its world file.
    const Injected cases[] = {{"map.tif", "", {"write", "close", "rename", "unlink"}},
                              {"map.png", "map.pgw", {"rename", "linkat"}}};
    for (const Injected& injected : cases) {
        const testing_support::ScratchDirectory clean;
        const std::string input = injected.output + " relief\n";
        ASSERT_EQ(testing_support::run_program(MAP_OUTPUT_DRIVER_PROGRAM, clean.path(), input).exit_status, 0);
        const Bytes made = read_file(clean / injected.output);
        const Bytes made_world_file = injected.world_file.empty() ? Bytes{} : read_file(clean / injected.world_file);
        const Bytes old{'o', 'l', 'd'};
        const std::map<std::string, int> calls =
            testing_support::file_calls_of_a_run(MAP_OUTPUT_DRIVER_PROGRAM, clean.path(), input);
        // Each call kills at its first, middle and last; each fails at its
        // middle and last, the writes (GDAL's header and directories among
        // the first of them) at each of the first ten too.
        std::vector<testing_support::Injection> injections;
        for (const char* call : injected.calls) {
            const int count = calls.contains(call) ? calls.at(call) : 0;
            ASSERT_GT(count, 0) << call;
            const std::string error = std::string(call) == "write" ? "error=ENOSPC" : "error=EIO";
            std::set<int> failing{(count + 1) / 2, count};
            for (int nth = 1; nth <= 10 && nth <= count && std::string(call) == "write"; ++nth) {
                failing.insert(nth);
            }
            for (const int nth : failing) {
                injections.push_back({call, nth, error});
            }
            for (const int nth : std::set<int>{1, (count + 1) / 2, count}) {
                injections.push_back({call, nth, "signal=KILL"});
            }
        }
        for (const testing_support::Injection& injection : injections) {
            SCOPED_TRACE(injected.output + ": " + injection.describe());
            const testing_support::ScratchDirectory folder;
            write_file(folder / injected.output, old);
            std::set<std::string> kept{injected.output};
            if (!injected.world_file.empty()) {
                write_file(folder / injected.world_file, old);
                kept.insert(injected.world_file);
            }
            const testing_support::Run run =
                testing_support::run_injected(injection, MAP_OUTPUT_DRIVER_PROGRAM, folder.path(), input);
            const Bytes now = read_file(folder / injected.output);
            EXPECT_TRUE(now == old || now == made);
            if (!injected.world_file.empty()) {
                // Never a new world file beside the old map.
                const Bytes world_file = read_file(folder / injected.world_file);
                EXPECT_TRUE(world_file == old || (world_file == made_world_file && now == made));
            }
            if (run.exit_status == 0) {
                EXPECT_EQ(now, made);
            }
            if (run.exit_status == 1) {
                EXPECT_NE(run.err.find("'" + injected.output + "'"), std::string::npos) << run.err;
                EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
            }
            // A new file stays where the run was killed, or could not remove it.
            const bool may_leave = injection.kills() || injection.call == "unlink";
            for (const std::string& name : names_in(folder.path())) {
                EXPECT_TRUE(kept.contains(name) || (may_leave && (raster::temporary_writer(name, injected.output) ||
                                                                  raster::temporary_writer(name, injected.world_file))))
                    << name;
            }
        }
    }
}

struct InPlaceFault {
    const char* name;
    std::string fault;  // strace's, on the writes to OUTPUT
    std::string said;   // in the one line of the failure
};

// An output with another name is rewritten in place from the whole new map
// beside it, in chunks of 4 MB. A write that fails in the copy puts the old
// content back; writes that keep failing leave it torn, and the line says
// where the whole old content and the whole new one lie; a kill leaves
// the old content saved beside it, which the next run puts back.
TEST_F(MapOutput, AnOutputRewrittenInPlaceIsWholeOrTheLineSaysWhereBothLie)
{
    SKIP_UNLESS_FAULT_INJECTION();
    const std::string input = "map.tif anaglyph large\n";
    const testing_support::ScratchDirectory clean;
    ASSERT_EQ(testing_support::run_program(MAP_OUTPUT_DRIVER_PROGRAM, clean.path(), input).exit_status, 0);
    const Bytes made = read_file(clean / "map.tif");
    ASSERT_GT(made.size(), std::size_t(4) << 20) << "a map of one chunk";
    const Bytes old = testing_support::random_bytes(made.size() + 4321, 3);
    const std::vector<InPlaceFault> faults = {
        {"NoSpaceAtTheSecondChunk", "error=ENOSPC:when=2",
         "map_output_driver: cannot write 'map.tif': No space left on device; its old content is put back whole\n"},
        {"AnErrorAtTheSecondChunk", "error=EIO:when=2", "cannot write 'map.tif': Input/output error; its old content is "
                                                        "put back whole\n"},
        {"NoSpaceFromTheSecondChunkOn", "error=ENOSPC:when=2+",
         "cannot write 'map.tif': No space left on device; it is torn, and putting its old content back failed too "
         "(No space left on device): the old content is whole in '"},
        {"AKillAtTheSecondChunk", "signal=KILL:when=2", ""},
    };
    for (const InPlaceFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const testing_support::ScratchDirectory folder;
        write_file(folder / "map.tif", old);
        fs::create_hard_link(folder / "map.tif", folder / "same.tif");
        const testing_support::Run run = testing_support::run_injected_on_path(
            "pwrite64", fault.fault, folder / "map.tif", MAP_OUTPUT_DRIVER_PROGRAM, folder.path(), input);
        EXPECT_NE(run.exit_status, 0);
        std::map<std::string, Bytes> beside;  // the saved old content, and the new map where it is torn
        for (const std::string& name : names_in(folder.path())) {
            if (raster::saved_writer(name, "map.tif")) {
                beside["saved"] = read_file(folder / name);
            } else if (raster::temporary_writer(name, "map.tif")) {
                beside["new"] = read_file(folder / name);
            }
        }
        if (!fault.said.empty()) {
            EXPECT_NE(run.err.find(fault.said), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        const bool torn = fault.said.find("it is torn") != std::string::npos;
        if (fault.said.empty() || torn) {
            EXPECT_EQ(beside["saved"], old);
        } else {
            EXPECT_EQ(read_file(folder / "map.tif"), old);
            EXPECT_TRUE(beside.empty());
        }
        if (torn) {
            EXPECT_EQ(beside["new"], made);
        }
        if (fault.said.empty() || torn) {
            // The next run puts the old content back, then writes its own.
            const testing_support::Run next =
                testing_support::run_program(MAP_OUTPUT_DRIVER_PROGRAM, folder.path(), input);
            EXPECT_EQ(next.exit_status, 0) << next.err;
            EXPECT_NE(next.err.find("warning: 'map.tif' was left torn by a run that ended while it rewrote it in "
                                    "place; its old content is put back from '.map.tif."),
                      std::string::npos)
                << next.err;
            EXPECT_EQ(read_file(folder / "map.tif"), made);
        }
        EXPECT_EQ(read_file(folder / "same.tif"), read_file(folder / "map.tif"));
        for (const std::string& name : names_in(folder.path())) {
            EXPECT_FALSE(raster::saved_writer(name, "map.tif")) << name << " left";
        }
    }
}

// SIGTERM while an output is copied in place waits for the copy: the run
// then ends by the signal, the output whole and new, nothing left beside.
// The copy's second chunk is held back a second, and the signal comes in it.
TEST_F(MapOutput, ATerminationSignalDuringACopyInPlaceWaitsForTheWholeCopy)
{
    SKIP_UNLESS_FAULT_INJECTION();
    const std::string input = "map.tif anaglyph large\n";
    const testing_support::ScratchDirectory clean;
    ASSERT_EQ(testing_support::run_program(MAP_OUTPUT_DRIVER_PROGRAM, clean.path(), input).exit_status, 0);
    const Bytes made = read_file(clean / "map.tif");
    write_file(folder_ / "map.tif", testing_support::random_bytes(made.size() + 999, 13));
    fs::create_hard_link(folder_ / "map.tif", folder_ / "same.tif");
    write_file(folder_ / "input", Bytes(input.begin(), input.end()));
    const testing_support::Run run = testing_support::run_program(
        "/bin/bash", folder_.path(), "",
        {"-c", std::string("strace -f -qq -o /dev/null -P map.tif -e trace=pwrite64 "
                           "-e inject=pwrite64:delay_enter=1000000:when=2 '") +
                   MAP_OUTPUT_DRIVER_PROGRAM + "' <input & run=$!; "
                   "for i in $(seq 1 500); do saved=$(ls -a | grep '^\\.map\\.tif\\.[0-9]*\\.saved$'); "
                   "[ -n \"$saved\" ] && break; sleep 0.01; done; "
                   "writer=${saved#.map.tif.}; sleep 0.2; kill -TERM ${writer%.saved}; wait $run; echo status $?"});
    EXPECT_EQ(run.out, "status 143\n") << run.err;
    EXPECT_EQ(read_file(folder_ / "map.tif"), made);
    EXPECT_EQ(read_file(folder_ / "same.tif"), made);
    EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"input", "map.tif", "same.tif"}));
}

// An output with two links that its user may write but not read keeps no
// copy of its old content, and is rewritten in place all the same.
TEST_F(MapOutput, AnOutputThatCannotBeReadIsStillRewrittenInPlace)
{
    if (const char* missing = testing_support::only_root()) {
        GTEST_SKIP() << missing << "; here, to run as a user who cannot read the output";
    }
    constexpr unsigned someone = 12345;
    const testing_support::ScratchDirectory folder;
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path maps = folder / "maps";
    fs::create_directory(maps);
    // The build folder may lie where only its owner may enter.
    const fs::path driver = folder / "map_output_driver";
    fs::copy_file(MAP_OUTPUT_DRIVER_PROGRAM, driver);
    fs::permissions(driver, fs::perms(0755));
    write_file(maps / "map.tif", Bytes{'o', 'l', 'd'});
    fs::create_hard_link(maps / "map.tif", maps / "same.tif");
    testing_support::set_owner(maps, {someone, someone});
    testing_support::set_owner(maps / "map.tif", {someone, someone});
    fs::permissions(maps / "map.tif", fs::perms(0222));
    std::string command = "'";
    command += driver.string();
    command += "' <<end\nmap.tif relief\nend\n";
    const testing_support::Run run =
        testing_support::run_program_as(testing_support::User{someone, someone, {}}, "/bin/sh", maps, command);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const gdal_support::Dataset map(GDALOpen((maps / "same.tif").string().c_str(), GA_ReadOnly));
    ASSERT_TRUE(map);
    EXPECT_EQ(names_in(maps), (std::set<std::string>{"map.tif", "same.tif"}));
    EXPECT_EQ(testing_support::status_of(maps / "map.tif").permissions & 0777U, 0222U);
}

// An output rewritten in place on a disk without the room to keep its old
// content beside it until the new one is in: refused, and untouched.
TEST_F(MapOutput, AnOutputRewrittenInPlaceWithoutRoomForItsOldContentIsLeftAsItWas)
{
    if (const char* missing = testing_support::only_root()) {
        GTEST_SKIP() << missing << "; here, to mount a small disk";
    }
    const testing_support::ScratchDirectory folder;
    const fs::path disk = folder / "disk";
    fs::create_directory(disk);
    // Room for the old map and the drafts of the new one, 6 MB, but not
    // for a copy of the old map beside the new one as well.
    const testing_support::Run mounted =
        testing_support::run_program("/bin/mount", folder.path(), "", {"-t", "tmpfs", "-o", "size=27m", "tmpfs", disk.string()});
    if (mounted.exit_status != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << mounted.err;
    }
    struct Unmount {
        fs::path path;
        ~Unmount() { (void)testing_support::run_program("/bin/umount", path.parent_path(), "", {path.string()}); }
    } const unmount{disk};
    const Bytes old = testing_support::random_bytes(std::size_t(12) << 20, 5);
    write_file(disk / "map.tif", old);
    fs::create_hard_link(disk / "map.tif", disk / "same.tif");
    const testing_support::Run run = testing_support::run_program(MAP_OUTPUT_DRIVER_PROGRAM, disk, "map.tif anaglyph large\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("cannot rewrite 'map.tif' in place: keeping its old content until the new is in takes "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" are free; it is as it was\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(disk / "map.tif"), old);
    EXPECT_EQ(names_in(disk), (std::set<std::string>{"map.tif", "same.tif"}));
}

// A run that was killed leaves its drafts, named as every replacement names
// its new files; a later run on the same output removes them.
TEST_F(MapOutput, RemovesTheDraftsThatAKilledRunLeft)
{
    constexpr unsigned long gone = 4'194'305;  // past the largest process number Linux gives
    const fs::path leftover = folder_ / raster::temporary_name_for("map.tif", gone, 0);
    write_file(leftover, Bytes(1000, 1));
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    write_map(folder_ / "map.tif", MapKind::relief);
    EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"map.tif"});
}

}  // namespace

namespace {

// The spill keeps each tile's filled voids as they were, within its bound
// of a quarter of a byte a map pixel, or a warped map's whole grounds
// (floats, doubles, their marks, none without data), leaves no file beside
// the output, and keeps nothing for a run without tiles.
TEST(GroundSpill, KeepsTheFilledVoidsOrAWarpedMapsGroundsWithinItsBoundAndNoFileBehind)
{
    const testing_support::ScratchDirectory dir;
    const std::string output = (dir / "map.tif").string();
    {
        map::io::GroundSpill spill(output, 4, 256, false);  // 64 bytes: 8 doubles
        EXPECT_EQ(spill.bound(), 64U);
        EXPECT_FALSE(spill.keeps_grounds());
        const map::FilledVoids first{1.5, -2.25, 1e300, 0.1};
        const map::FilledVoids second{3.0, 4.0, 5.0};
        spill.keep(0, first);
        spill.keep(2, second);
        spill.keep(3, map::FilledVoids{6.0, 7.0});  // past the bound: filled again
        spill.keep(1, map::FilledVoids{});
        EXPECT_EQ(spill.take_voids(0), first);
        EXPECT_EQ(spill.take_voids(2), second);
        EXPECT_FALSE(spill.take_voids(3));
        EXPECT_FALSE(spill.take_voids(1));
        EXPECT_FALSE(spill.take_ground(0, 2, 2));
        EXPECT_EQ(spill.size(), 56U);
    }
    {
        map::io::GroundSpill spill(output, 4, 4, true);  // bound by the room alone
        EXPECT_TRUE(spill.keeps_grounds());
        const map::TileGround floats{dem::Grid{2, 2, {1.5, 2.0, -3.25, 1e6}}, {1, 1, 1, 1}, {0, 0, 0, 0}};
        const map::TileGround doubles{dem::Grid{2, 2, {0.1, 0.2, 0.3, 0.4}}, {1, 0, 1, 0}, {0, 1, 0, 0}};
        spill.keep(0, std::optional(floats));
        spill.keep(1, std::optional(doubles));
        spill.keep(2, std::optional<map::TileGround>());
        spill.keep(3, map::FilledVoids{1.0});
        for (const auto& [tile, kept] : {std::pair{0, &floats}, std::pair{1, &doubles}}) {
            const std::optional<std::optional<map::TileGround>> taken = spill.take_ground(std::size_t(tile), 2, 2);
            ASSERT_TRUE(taken && *taken) << tile;
            EXPECT_EQ((*taken)->elevations.values, kept->elevations.values);
            EXPECT_EQ((*taken)->data, kept->data);
            EXPECT_EQ((*taken)->outside, kept->outside);
        }
        const std::optional<std::optional<map::TileGround>> empty = spill.take_ground(2, 2, 2);
        ASSERT_TRUE(empty);
        EXPECT_FALSE(*empty);
        EXPECT_FALSE(spill.take_ground(3, 2, 2));
        EXPECT_FALSE(spill.take_voids(3));
        EXPECT_EQ(spill.size(), 16U + 32U + 8U);
    }
    map::io::GroundSpill none(output, 0, 1 << 20, false);
    none.keep(0, map::FilledVoids{1.0});
    EXPECT_FALSE(none.take_voids(0));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
