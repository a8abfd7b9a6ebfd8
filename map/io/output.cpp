// The map's output. The rows go into a draft beside OUTPUT (so on the same
// disk): an uncompressed tiled GeoTIFF, which GDAL fills through its small
// block cache, so that the map is never held in memory whatever its size.
// Its overviews are filled as the rows come, each level from the finer
// one. finish() has GDAL make the final file from the draft in a second
// new file beside OUTPUT, compressed on every core, and hands that file to
// a raster::Replacement, which gives it the old output's owner, group and
// permissions and puts it in OUTPUT's place by a rename (or copies it in,
// where the old output must be rewritten in place), as every output of the
// project is replaced. Both drafts are named as the replacements name
// their new files (.NAME.PID.N), so that a later run removes what a killed
// one left behind; until the rename, the old output is untouched.
//
// A PNG's georeferencing goes beside it: the world file NAME.pgw, the name
// GDAL looks for first, and its coordinate system in NAME.png.aux.xml,
// where GDAL reads it back. They are written here rather than by GDAL,
// which would name them after the draft.
#include "map/io/output.hpp"

#include <cpl_conv.h>
#include <cpl_minixml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "core/temporary_names.hpp"
#include "road/gdal_support.hpp"

namespace map::io {

using raster::Failure;

namespace {

enum class Format { geotiff, png };

// The side that the readers of PNG files take by default (libpng's limit).
constexpr int largest_png_side = 1'000'000;

// Blocks of the draft: small enough that GDAL's block cache holds a few
// rows of them (a row is 5 MB for a relief 20000 pixels wide, 20 MB for
// its anaglyph), so that bands of rows that do not end on a block's edge
// do not send half-written blocks to the disk and back.
constexpr int draft_block = 256;
constexpr int final_block = 512;

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<Format> format_of(const std::string& output)
{
    const std::string extension = lowercase(std::filesystem::path(output).extension().string());
    if (extension == ".tif" || extension == ".tiff") {
        return Format::geotiff;
    }
    if (extension == ".png") {
        return Format::png;
    }
    return std::nullopt;
}

int bands_of(MapKind kind) { return kind == MapKind::relief ? 1 : 4; }

// A free name for a new file beside `target`, as the replacements name
// theirs: a later run knows it by its name and removes it where this
// process is gone.
std::string new_name_beside(const std::string& target)
{
    const std::filesystem::path path(target);
    const std::string name = path.filename().string();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            (path.parent_path() / raster::temporary_name_for(name, raster::platform::process_id(), attempt)).string();
        raster::platform::FileFacts facts;
        if (!raster::platform::file_facts(candidate, facts)) {
            return {};
        }
        if (!facts.exists) {
            return candidate;
        }
    }
    errno = EEXIST;
    return {};
}

// The world file's six lines, in GDAL's own order, to full precision: the
// pixel's size and turn, then the centre of the top left pixel.
std::string world_file_text(const std::array<double, 6>& g)
{
    std::string text;
    for (const double value :
         {g[1], g[4], g[2], g[5], g[0] + 0.5 * g[1] + 0.5 * g[2], g[3] + 0.5 * g[4] + 0.5 * g[5]}) {
        text += CPLSPrintf("%.17g\n", value);
    }
    return text;
}

std::string coordinate_system_text(const std::string& wkt)
{
    CPLXMLNode* root = CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset");
    CPLCreateXMLElementAndValue(root, "SRS", wkt.c_str());
    char* serialized = CPLSerializeXMLTree(root);
    std::string text = serialized;
    CPLFree(serialized);
    CPLDestroyXMLNode(root);
    return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The pixel of an overview over up to four of the finer level's, `count`
// of them at `pixels` (each `bands` bytes). Only pixels with data count:
// the relief's outside is 0 (and no average of shaded pixels is), and the
// anaglyph's colours are weighed by their alpha, which is averaged itself.
// The outside never blends into the map, and stays 0.
void average_pixels(MapKind kind, const std::uint8_t* const* pixels, int count, std::uint8_t* out)
{
    if (kind == MapKind::relief) {
        unsigned sum = 0;
        unsigned with_data = 0;
        for (int i = 0; i < count; ++i) {
            sum += pixels[i][0];
            with_data += pixels[i][0] != 0 ? 1U : 0U;
        }
        out[0] = static_cast<std::uint8_t>(with_data == 0 ? 0 : (sum + with_data / 2) / with_data);
        return;
    }
    unsigned weight = 0;
    for (int i = 0; i < count; ++i) {
        weight += pixels[i][3];
    }
    for (int band = 0; band < 3; ++band) {
        unsigned sum = 0;
        for (int i = 0; i < count; ++i) {
            sum += unsigned(pixels[i][band]) * pixels[i][3];
        }
        out[band] = static_cast<std::uint8_t>(weight == 0 ? 0 : (sum + weight / 2) / weight);
    }
    out[3] = static_cast<std::uint8_t>((weight + unsigned(count) / 2) / unsigned(count));
}

// One row of an overview of `width` pixels from one or two rows of the finer
// level (`width_below` pixels); `lower` is null for a last row alone.
void average_rows(MapKind kind, int bands, const std::uint8_t* upper, const std::uint8_t* lower, int width_below,
                  int width, std::uint8_t* out)
{
    for (int x = 0; x < width; ++x) {
        const std::size_t left = std::size_t(x) * 2 * bands;
        const std::size_t right = left + std::size_t(bands);
        const bool two_columns = std::int64_t(x) * 2 + 1 < width_below;
        if (lower != nullptr && two_columns) {
            // The common cases, written out: four pixels, all with data or
            // none; the others as every edge pixel.
            const std::uint8_t* const four[4] = {upper + left, upper + right, lower + left, lower + right};
            std::uint8_t* const made = out + std::size_t(x) * bands;
            const int alpha = kind == MapKind::relief ? 0 : 3;
            const unsigned with_data =
                (four[0][alpha] != 0) + (four[1][alpha] != 0) + (four[2][alpha] != 0) + (four[3][alpha] != 0);
            const bool opaque = kind == MapKind::relief || (four[0][3] & four[1][3] & four[2][3] & four[3][3]) == 255;
            if (with_data == 4 && opaque) {
                for (int band = 0; band < bands; ++band) {
                    made[band] = static_cast<std::uint8_t>(
                        (four[0][band] + four[1][band] + four[2][band] + four[3][band] + 2) / 4);
                }
                continue;
            }
            if (with_data == 0) {
                std::fill(made, made + bands, std::uint8_t{0});
                continue;
            }
            average_pixels(kind, four, 4, made);
            continue;
        }
        const std::uint8_t* pixels[4];
        int count = 0;
        for (const std::uint8_t* row : {upper, lower}) {
            if (row != nullptr) {
                pixels[count++] = row + left;
                if (two_columns) {
                    pixels[count++] = row + right;
                }
            }
        }
        average_pixels(kind, pixels, count, out + std::size_t(x) * bands);
    }
}

int CPL_STDCALL tell_progress(double done, const char*, void* progress)
{
    (*static_cast<const std::function<void(double)>*>(progress))(done);
    return TRUE;
}

// A part of `progress` (from ... to) for one of GDAL's steps.
class ProgressPart {
public:
    ProgressPart(const std::function<void(double)>& progress, double from, double to)
        : scaled_(progress ? GDALCreateScaledProgress(from, to, tell_progress,
                                                      const_cast<std::function<void(double)>*>(&progress))
                           : nullptr)
    {
    }
    ~ProgressPart() { GDALDestroyScaledProgress(scaled_); }
    ProgressPart(const ProgressPart&) = delete;
    ProgressPart& operator=(const ProgressPart&) = delete;

    [[nodiscard]] GDALProgressFunc function() const { return scaled_ != nullptr ? GDALScaledProgress : nullptr; }
    [[nodiscard]] void* data() const { return scaled_; }

private:
    void* scaled_;
};

}  // namespace

// A level of overviews, made as the rows come: each row pairs two of the
// finer level's, of which the first waits here for the second.
struct Overview {
    GDALDatasetH dataset;  // the draft's own, which owns it
    int width;
    std::vector<std::uint8_t> waiting;  // a finer row without its pair, or nothing
    int rows_written = 0;
};

struct MapWriter::State {
    std::string output;
    MapKind kind;
    MapFrame frame;
    Format format;
    std::string target;  // the file behind OUTPUT's links, beside which the drafts go
    bool old_exists = false;

    // Made first, so that an output that cannot be written is refused
    // before any work; each keeps its old file whole until its finish().
    std::optional<raster::Replacement> map_file;
    std::string world_file_name;  // a PNG's sidecars
    std::string coordinates_name;
    std::optional<raster::Replacement> world_file;
    std::optional<raster::Replacement> coordinates_file;

    std::string draft_name;
    gdal_support::Dataset draft;
    std::vector<Overview> overviews;  // the map's own, halved again and again
    std::string final_name;
    int next_row = 0;

    State(std::string output, MapKind kind, const MapFrame& frame, Format format)
        : output(std::move(output)), kind(kind), frame(frame), format(format)
    {
    }

    ~State() { discard_drafts(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void discard_drafts() noexcept
    {
        const gdal_support::QuietErrors quiet;
        draft.reset();
        for (std::string* name : {&draft_name, &final_name}) {
            if (!name->empty()) {
                std::remove(name->c_str());
                name->clear();
            }
        }
    }

    [[nodiscard]] std::string old_state() const
    {
        return old_exists ? "the old " + raster::quoted(output) + " is as it was"
                          : "no " + raster::quoted(output) + " was made";
    }

    // GDAL's failure while the old output is untouched (the drafts go with
    // the writer).
    [[noreturn]] void fail(const std::string& doing) const
    {
        throw Failure(doing + " " + raster::quoted(output) + ": " + first_failure.value_or(gdal_support::reason()) +
                      "; " + old_state());
    }

    // GDAL's first failure in the writer's calls, kept: GDAL passes over
    // some of its own (a block or a directory of the file that could not be
    // written) and clears its last error on a later call that succeeds.
    std::optional<std::string> first_failure;
    [[nodiscard]] bool gdal_failed() const { return first_failure.has_value(); }

    // While it lives, GDAL's errors in this thread are kept in
    // `first_failure` and shown nowhere.
    class Listening {
    public:
        explicit Listening(State& state) { CPLPushErrorHandlerEx(keep, &state); }
        ~Listening() { CPLPopErrorHandler(); }
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;

    private:
        static void CPL_STDCALL keep(CPLErr level, CPLErrorNum, const char* message)
        {
            auto& state = *static_cast<State*>(CPLGetErrorHandlerUserData());
            if (level >= CE_Failure && !state.first_failure) {
                std::string text = message != nullptr && *message != '\0' ? message : "GDAL gives no reason";
                std::replace_if(
                    text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
                state.first_failure = std::move(text);
            }
        }
    };

    void start_draft();
    void add_rows(std::size_t level, int rows, std::span<const std::uint8_t> pixels);
    void finish_overviews();
    void make_final(const std::function<void(double)>& progress);
    void replace_sidecars();
};

void MapWriter::State::start_draft()
{
    draft_name = new_name_beside(target);
    if (draft_name.empty()) {
        throw Failure("cannot make a new file beside " + raster::quoted(output) + ": " + std::strerror(errno) + "; " +
                      old_state());
    }
    const int bands = bands_of(kind);
    // The draft holds the map and its overviews, a third more, uncompressed:
    // past 4 GB it must be a BigTIFF.
    const double draft_bytes = double(frame.width) * frame.height * bands * 4.0 / 3.0;
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", CPLSPrintf("%d", draft_block));
    options.SetNameValue("BLOCKYSIZE", CPLSPrintf("%d", draft_block));
    options.SetNameValue("INTERLEAVE", "PIXEL");
    options.SetNameValue("BIGTIFF", draft_bytes > 4.0e9 ? "YES" : "NO");
    if (kind == MapKind::anaglyph) {
        options.SetNameValue("PHOTOMETRIC", "RGB");
        options.SetNameValue("ALPHA", "YES");
    }
    const GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (driver == nullptr) {
        fail("cannot write the map");  // a GDAL built without its GeoTIFF driver
    }
    draft.reset(GDALCreate(driver, draft_name.c_str(), frame.width, frame.height, bands, GDT_Byte, options.List()));
    if (!draft || GDALSetGeoTransform(draft.get(), frame.geotransform.data()) != CE_None ||
        (!frame.wkt.empty() && GDALSetProjection(draft.get(), frame.wkt.c_str()) != CE_None) ||
        (kind == MapKind::relief && GDALSetRasterNoDataValue(GDALGetRasterBand(draft.get(), 1), 0) != CE_None) ||
        gdal_failed()) {
        fail("cannot start the map");
    }
    // GDAL keeps a new dataset whose header could not be written, without a
    // word, and crashes on a later call: the draft is closed, which tells,
    // and opened again.
    draft.reset();
    draft.reset(GDALOpen(draft_name.c_str(), GA_Update));
    if (!draft || gdal_failed()) {
        fail("cannot start the map");
    }
    // Each level halves the last, down to one final block. GDAL makes them
    // empty here, and the rows fill them as they come: no pass over the
    // whole map after it.
    if (format == Format::png) {
        return;
    }
    std::vector<int> levels;
    for (int level = 2; std::max(frame.width, frame.height) / (level / 2) > final_block; level *= 2) {
        levels.push_back(level);
    }
    if (levels.empty()) {
        return;
    }
    if (GDALBuildOverviews(draft.get(), "NONE", static_cast<int>(levels.size()), levels.data(), 0, nullptr, nullptr,
                           nullptr) != CE_None) {
        fail("cannot start the overviews of");
    }
    const GDALRasterBandH first = GDALGetRasterBand(draft.get(), 1);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const GDALRasterBandH band = GDALGetOverview(first, static_cast<int>(i));
        if (band == nullptr || GDALGetBandDataset(band) == nullptr) {
            fail("cannot start the overviews of");
        }
        overviews.push_back({GDALGetBandDataset(band), GDALGetRasterBandXSize(band), {}});
    }
}

// Writes `rows` rows of `level` (0 the map, 1 its first overview) from
// `pixels`, and passes them on to the next level.
void MapWriter::State::add_rows(std::size_t level, int rows, std::span<const std::uint8_t> pixels)
{
    const int bands = bands_of(kind);
    const GDALDatasetH dataset = level == 0 ? draft.get() : overviews[level - 1].dataset;
    const int width = level == 0 ? frame.width : overviews[level - 1].width;
    const int first_row = level == 0 ? next_row : overviews[level - 1].rows_written;
    if (rows > 0 && (GDALDatasetRasterIOEx(dataset, GF_Write, 0, first_row, width, rows,
                                           const_cast<std::uint8_t*>(pixels.data()), width, rows, GDT_Byte, bands,
                                           nullptr, bands, GSpacing(bands) * width, 1, nullptr) != CE_None ||
                     gdal_failed())) {
        fail(level == 0 ? "cannot write the map" : "cannot write the overviews of");
    }
    if (level > 0) {
        overviews[level - 1].rows_written += rows;
    }
    if (level == overviews.size()) {
        return;
    }
    Overview& above = overviews[level];
    const std::size_t row_bytes = std::size_t(width) * bands;
    const std::size_t above_row_bytes = std::size_t(above.width) * bands;
    std::vector<std::uint8_t> made(((above.waiting.empty() ? 0 : 1) + std::size_t(rows)) / 2 * above_row_bytes);
    std::size_t next = 0;
    int row = 0;
    if (!above.waiting.empty() && rows > 0) {
        average_rows(kind, bands, above.waiting.data(), pixels.data(), width, above.width, made.data());
        above.waiting.clear();
        next = 1;
        row = 1;
    }
    for (; row + 1 < rows; row += 2, ++next) {
        average_rows(kind, bands, &pixels[std::size_t(row) * row_bytes], &pixels[std::size_t(row + 1) * row_bytes],
                     width, above.width, &made[next * above_row_bytes]);
    }
    if (row < rows) {
        above.waiting.assign(pixels.begin() + std::ptrdiff_t(std::size_t(row) * row_bytes), pixels.end());
    }
    add_rows(level + 1, static_cast<int>(next), made);
}

// The last row of a level of odd height, which has no pair, makes a row of
// the next level alone.
void MapWriter::State::finish_overviews()
{
    const int bands = bands_of(kind);
    for (std::size_t level = 0; level < overviews.size(); ++level) {
        Overview& above = overviews[level];
        if (above.waiting.empty()) {
            continue;
        }
        const int width_below = level == 0 ? frame.width : overviews[level - 1].width;
        std::vector<std::uint8_t> made(std::size_t(above.width) * bands);
        average_rows(kind, bands, above.waiting.data(), nullptr, width_below, above.width, made.data());
        above.waiting.clear();
        add_rows(level + 1, 1, made);
    }
}

void MapWriter::State::make_final(const std::function<void(double)>& progress)
{
    finish_overviews();
    GDALFlushCache(draft.get());
    if (gdal_failed()) {
        fail("cannot write the map");
    }
    final_name = new_name_beside(target);
    if (final_name.empty()) {
        throw Failure("cannot make a new file beside " + raster::quoted(output) + ": " + std::strerror(errno) + "; " +
                      old_state());
    }
    CPLStringList options;
    GDALDriverH driver = nullptr;
    if (format == Format::png) {
        driver = GDALGetDriverByName("PNG");
    } else {
        // The fastest level after the differences of neighbours: on a shaded
        // relief, smaller and six times faster than the default level alone.
        options.SetNameValue("COMPRESS", "DEFLATE");
        options.SetNameValue("PREDICTOR", "2");
        options.SetNameValue("LEVEL", "1");
        options.SetNameValue("NUM_THREADS", "ALL_CPUS");
        options.SetNameValue("BIGTIFF", "IF_SAFER");
        driver = GDALGetDriverByName("COG");
        if (driver != nullptr) {
            options.SetNameValue("BLOCKSIZE", CPLSPrintf("%d", final_block));
        } else {
            // GDAL before the COG driver: the same tiles and overviews, in
            // the order GeoTIFF writes them.
            driver = GDALGetDriverByName("GTiff");
            options.SetNameValue("TILED", "YES");
            options.SetNameValue("BLOCKXSIZE", CPLSPrintf("%d", final_block));
            options.SetNameValue("BLOCKYSIZE", CPLSPrintf("%d", final_block));
            options.SetNameValue("COPY_SRC_OVERVIEWS", "YES");
            if (kind == MapKind::anaglyph) {
                options.SetNameValue("PHOTOMETRIC", "RGB");
                options.SetNameValue("ALPHA", "YES");
            }
        }
    }
    if (driver == nullptr) {
        fail("cannot write the map");
    }
    const ProgressPart part(progress, 0.0, 1.0);
    const gdal_support::Dataset made(
        GDALCreateCopy(driver, final_name.c_str(), draft.get(), FALSE, options.List(), part.function(), part.data()));
    if (!made || gdal_failed()) {
        fail("cannot write the map");
    }
}

// The PNG goes first, its world file and coordinate system after it: each
// old file stays whole until its new one takes its place, and a failure or
// a kill between them leaves the new map beside the old sidecars, which a
// run of the same map writes again as they were.
void MapWriter::State::replace_sidecars()
{
    std::string holders = raster::quoted(output);
    const auto replace = [&](raster::Replacement& file, const std::string& name, const std::string& text) {
        try {
            file.write(bytes_of(text));
            file.finish();
        } catch (const Failure& failure) {
            throw Failure(std::string(failure.what()) + "; " + holders +
                          (holders == raster::quoted(output) ? " holds" : " hold") + " the new map, and " +
                          raster::quoted(name) + " is as it was");
        }
        holders += " and " + raster::quoted(name);
    };
    replace(*world_file, world_file_name, world_file_text(frame.geotransform));
    if (coordinates_file) {
        replace(*coordinates_file, coordinates_name, coordinate_system_text(frame.wkt));
    } else if (std::remove(coordinates_name.c_str()) != 0 && errno != ENOENT) {
        // Without a coordinate system of its own, the map must not take the
        // one that GDAL would read beside the old map.
        throw Failure("cannot remove the old " + raster::quoted(coordinates_name) + ": " + std::strerror(errno) + "; " +
                      holders + " hold the new map, which has no coordinate system");
    }
}

std::vector<std::string> sidecar_names(const std::string& output)
{
    if (format_of(output) != Format::png) {
        return {};
    }
    return {CPLResetExtension(output.c_str(), "pgw"), output + ".aux.xml"};
}

MapWriter::MapWriter(std::string output, MapKind kind, const MapFrame& frame)
{
    const std::optional<Format> format = format_of(output);
    if (!format) {
        throw Failure("OUTPUT " + raster::quoted(output) +
                      " is named for no map format: name it .tif (a GeoTIFF) or .png (a PNG); nothing was written");
    }
    if (*format == Format::png && std::max(frame.width, frame.height) > largest_png_side) {
        throw Failure("OUTPUT " + raster::quoted(output) + " would be a PNG of " + std::to_string(frame.width) + " x " +
                      std::to_string(frame.height) + " pixels, past the " + std::to_string(largest_png_side) +
                      " a side that PNG readers take: name it .tif; nothing was written");
    }
    auto state = std::make_unique<State>(std::move(output), kind, frame, *format);
    raster::platform::FileFacts old;
    if (!raster::platform::file_facts(state->output, old) ||
        !raster::platform::find_link_target(state->output, state->target)) {
        throw Failure("cannot examine " + raster::quoted(state->output) + ": " + std::strerror(errno) +
                      "; nothing was written");
    }
    if (old.exists && !old.regular) {
        throw Failure("OUTPUT " + raster::quoted(state->output) +
                      " is no regular file but a pipe, a device or a folder: the map is made beside OUTPUT and then "
                      "takes its name, so name a file; nothing was written");
    }
    state->old_exists = old.exists;
    state->map_file.emplace(state->output, raster::Replacement::Missing::create_when_done);
    if (*format == Format::png) {
        const std::vector<std::string> sidecars = sidecar_names(state->output);
        state->world_file_name = sidecars[0];
        state->coordinates_name = sidecars[1];
        state->world_file.emplace(state->world_file_name, raster::Replacement::Missing::create_when_done);
        if (!frame.wkt.empty()) {
            state->coordinates_file.emplace(state->coordinates_name, raster::Replacement::Missing::create_when_done);
        }
    }
    const State::Listening listening(*state);
    const CPLConfigOptionSetter no_sidecars("GDAL_PAM_ENABLED", "NO", false);
    state->start_draft();
    state_ = std::move(state);
}

MapWriter::~MapWriter() = default;

void MapWriter::write_rows(int first_row, int rows, std::span<const std::uint8_t> pixels)
{
    State& state = *state_;
    const int bands = bands_of(state.kind);
    if (first_row != state.next_row || rows < 0 || rows > state.frame.height - first_row ||
        pixels.size() != std::size_t(rows) * std::size_t(state.frame.width) * std::size_t(bands) || !state.draft) {
        throw std::logic_error("map rows given out of order, or of the wrong size");
    }
    const State::Listening listening(state);
    const CPLConfigOptionSetter no_sidecars("GDAL_PAM_ENABLED", "NO", false);
    state.add_rows(0, rows, pixels);
    state.next_row += rows;
}

void MapWriter::finish(const std::function<void(double)>& progress)
{
    State& state = *state_;
    if (state.next_row != state.frame.height || !state.draft) {
        throw std::logic_error("the map finished before its last row");
    }
    {
        const State::Listening listening(state);
        const CPLConfigOptionSetter no_sidecars("GDAL_PAM_ENABLED", "NO", false);
        state.make_final(progress);
        state.draft.reset();  // its last writes, which no longer matter
    }
    std::remove(state.draft_name.c_str());
    state.draft_name.clear();
    state.map_file->finish_with(std::exchange(state.final_name, {}));
    if (state.format == Format::png) {
        state.replace_sidecars();
    }
}

void MapWriter::after_finish(const std::function<void()>& step) const
{
    try {
        step();
    } catch (const Failure& failure) {
        const State& state = *state_;
        std::string holders = raster::quoted(state.output);
        if (state.format == Format::png) {
            holders += (state.coordinates_file ? ", " : " and ") + raster::quoted(state.world_file_name);
            if (state.coordinates_file) {
                holders += " and " + raster::quoted(state.coordinates_name);
            }
        }
        throw Failure(std::string(failure.what()) + "; " + holders +
                      (state.format == Format::png ? " hold" : " holds") + " the new map");
    }
}

}  // namespace map::io
