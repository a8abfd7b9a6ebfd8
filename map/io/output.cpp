// The map's output. Its pieces go into a draft beside OUTPUT (so on the same
// disk): an uncompressed tiled GeoTIFF, which GDAL fills through its small
// block cache, so that the map is never held in memory whatever its size. Its
// overviews are filled as its rows are whole, read back a row of blocks at a
// time, each level from the finer one. finish() has GDAL make the final file
// from the draft in a second new file beside OUTPUT, compressed on every
// core, and hands that file to a raster::Replacement, which gives it the old
// output's owner, group and permissions and puts it in OUTPUT's place by a
// rename (or copies it in, where the old output must be rewritten in place),
// as every output of the project is replaced. Both drafts are named as the
// replacements name their new files (.NAME.PID.N), so that a later run
// removes what a killed one left behind; until the rename, the old output is
// untouched.
//
// The georeferencing of a format that holds none (a PNG) goes beside it:
// the world file (NAME.pgw), and its coordinate system in NAME.png.aux.xml,
// where GDAL reads it back. They are written here rather than by GDAL,
// which would name them after the draft.
#include "map/io/output.hpp"

#include <cpl_conv.h>
#include <cpl_minixml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/drafts.hpp"
#include "core/failure.hpp"
#include "core/platform.hpp"
#include "core/raw_file.hpp"
#include "core/replacement.hpp"
#include "core/temporary_names.hpp"
#include "road/gdal_support.hpp"
#include "anaglyph/merge.hpp"
#include "map/io/formats.hpp"
#include "map/overviews.hpp"

namespace map::io {

using raster::Failure;

namespace {

// Blocks of the draft: small enough that GDAL's block cache holds a few
// rows of them (a row is 5 MB for a map 20000 pixels wide), so that bands
// of rows that do not end on a block's edge do not send half-written blocks
// to the disk and back. The overviews go down to one final block.
constexpr int draft_block = 256;
constexpr int final_block = 512;

// The fold's colour table; GDAL takes the outside's transparency from the
// nodata value in a GeoTIFF, whose colour maps hold no alpha, and from the
// table in a PNG.
using ColourTable = gdal_support::Owned<GDALColorTableH, GDALDestroyColorTable>;

ColourTable fold_colour_table()
{
    ColourTable table(GDALCreateColorTable(GPI_RGB));
    for (int b = 0; b < 256; ++b) {
        const GDALColorEntry entry{static_cast<short>(17 * anaglyph::red_of(static_cast<std::uint8_t>(b))),
                                   static_cast<short>(17 * anaglyph::green_of(static_cast<std::uint8_t>(b))), 0,
                                   static_cast<short>(b == 0 ? 0 : 255)};
        GDALSetColorEntry(table.get(), b, &entry);
    }
    return table;
}

// A free name for a new file beside `target`, as the replacements name
// theirs: a later run knows it by its name and removes it where this
// process is gone, and a termination signal removes it with this run.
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
            raster::remove_draft_on_termination(candidate);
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

// A level of the draft's overviews, which the pyramid fills.
struct Overview {
    GDALDatasetH dataset;  // the draft's own, which owns it
    int rows_written = 0;
};

struct MapWriter::State {
    std::string output;
    MapKind kind;
    MapFrame frame;
    const MapFormat& format;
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
    std::optional<map::OverviewPyramid> pyramid;
    std::vector<std::uint8_t> whole_rows;  // a row of the draft's blocks, read back for the pyramid
    std::string final_name;
    int next_row = 0;
    std::mutex draft_lock;  // GDAL's calls on the draft, which take one thread at a time, and `first_failure`

    State(std::string output, MapKind kind, const MapFrame& frame, const MapFormat& format)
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
                raster::keep_draft(*name);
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
    void start_overviews();
    void write_box(GDALDatasetH dataset, int column, int row, int width, int height,
                   std::span<const std::uint8_t> pixels);
    void write_level(GDALDatasetH dataset, int first_row, int rows, std::span<const std::uint8_t> pixels);
    void make_overviews_of(int first_row, int rows);
    [[nodiscard]] GDALDriverH final_driver(CPLStringList& options) const;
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
    // The draft holds the map and its overviews, a third more, uncompressed:
    // past 4 GB it must be a BigTIFF.
    const double draft_bytes = double(frame.width) * frame.height * 4.0 / 3.0;
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", CPLSPrintf("%d", draft_block));
    options.SetNameValue("BLOCKYSIZE", CPLSPrintf("%d", draft_block));
    options.SetNameValue("BIGTIFF", draft_bytes > 4.0e9 ? "YES" : "NO");
    const GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (driver == nullptr) {
        fail("cannot write the map");  // a GDAL built without its GeoTIFF driver
    }
    draft.reset(GDALCreate(driver, draft_name.c_str(), frame.width, frame.height, 1, GDT_Byte, options.List()));
    const GDALRasterBandH band = draft ? GDALGetRasterBand(draft.get(), 1) : nullptr;
    if (!draft || GDALSetGeoTransform(draft.get(), frame.geotransform.data()) != CE_None ||
        (!frame.wkt.empty() && GDALSetProjection(draft.get(), frame.wkt.c_str()) != CE_None) ||
        GDALSetRasterNoDataValue(band, 0) != CE_None ||
        (row_of(kind).fold_colours && GDALSetRasterColorTable(band, fold_colour_table().get()) != CE_None) ||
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
    if (format.overviews) {
        start_overviews();
    }
}

// Each level halves the last, down to one final block. GDAL makes them
// empty here, and the rows fill them as they come: no pass over the whole
// map after it.
void MapWriter::State::start_overviews()
{
    std::vector<int> factors = map::overview_factors(frame.width, frame.height, final_block);
    if (factors.empty()) {
        return;
    }
    if (GDALBuildOverviews(draft.get(), "NONE", static_cast<int>(factors.size()), factors.data(), 0, nullptr, nullptr,
                           nullptr) != CE_None) {
        fail("cannot start the overviews of");
    }
    pyramid.emplace(frame.width, factors.size(), row_of(kind).field_bits,
                    [this](std::size_t level, int rows, std::span<const std::uint8_t> pixels) {
                        Overview& overview = overviews[level];
                        write_level(overview.dataset, overview.rows_written, rows, pixels);
                        overview.rows_written += rows;
                    });
    const GDALRasterBandH first = GDALGetRasterBand(draft.get(), 1);
    for (std::size_t i = 0; i < factors.size(); ++i) {
        const GDALRasterBandH band = GDALGetOverview(first, static_cast<int>(i));
        if (band == nullptr || GDALGetBandDataset(band) == nullptr ||
            GDALGetRasterBandXSize(band) != pyramid->width(i)) {
            fail("cannot start the overviews of");
        }
        overviews.push_back({GDALGetBandDataset(band)});
    }
}

// A rectangle of the map or of one of its overviews.
void MapWriter::State::write_box(GDALDatasetH dataset, int column, int row, int width, int height,
                                 std::span<const std::uint8_t> pixels)
{
    const std::scoped_lock hold(draft_lock);
    if (GDALDatasetRasterIO(dataset, GF_Write, column, row, width, height, const_cast<std::uint8_t*>(pixels.data()),
                            width, height, GDT_Byte, 1, nullptr, 0, 0, 0) != CE_None ||
        gdal_failed()) {
        fail(dataset == draft.get() ? "cannot write the map" : "cannot write the overviews of");
    }
}

// Rows of the map or of one of its overviews, `pixels.size()` / rows wide.
void MapWriter::State::write_level(GDALDatasetH dataset, int first_row, int rows, std::span<const std::uint8_t> pixels)
{
    write_box(dataset, 0, first_row, static_cast<int>(pixels.size() / std::size_t(rows)), rows, pixels);
}

// The overviews of whole rows, read back from the draft a row of its
// blocks at a time: each block is read once, most from GDAL's cache, and
// only a row of blocks is held (256 bytes for each column of the map).
void MapWriter::State::make_overviews_of(int first_row, int rows)
{
    const std::size_t width = std::size_t(frame.width);
    for (int row = first_row; row < first_row + rows;) {
        const int strip = std::min(first_row + rows, (row / draft_block + 1) * draft_block) - row;
        whole_rows.resize(std::size_t(strip) * width);
        {
            const std::scoped_lock hold(draft_lock);
            if (GDALDatasetRasterIO(draft.get(), GF_Read, 0, row, frame.width, strip, whole_rows.data(), frame.width,
                                    strip, GDT_Byte, 1, nullptr, 0, 0, 0) != CE_None ||
                gdal_failed()) {
                fail("cannot write the overviews of");
            }
        }
        pyramid->add_rows(strip, whole_rows);
        row += strip;
    }
}

// The first of the format's drivers that GDAL has, with its options.
GDALDriverH MapWriter::State::final_driver(CPLStringList& options) const
{
    for (const FinalDriver& driver : format.drivers) {
        if (const GDALDriverH found = GDALGetDriverByName(std::string(driver.name).c_str())) {
            for (const CreationOption& option : driver.options) {
                options.SetNameValue(std::string(option.name).c_str(), std::string(option.value).c_str());
            }
            return found;
        }
    }
    fail("cannot write the map");
}

void MapWriter::State::make_final(const std::function<void(double)>& progress)
{
    if (pyramid) {
        pyramid->finish();
    }
    whole_rows = {};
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
    const GDALDriverH driver = final_driver(options);
    const ProgressPart part(progress, 0.0, 1.0);
    const gdal_support::Dataset made(
        GDALCreateCopy(driver, final_name.c_str(), draft.get(), FALSE, options.List(), part.function(), part.data()));
    if (!made || gdal_failed()) {
        fail("cannot write the map");
    }
}

// The map goes first, its world file and coordinate system after it: each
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
    const MapFormat* format = format_named_by(output);
    if (format == nullptr || format->world_file_suffix.empty()) {
        return {};
    }
    return {CPLResetExtension(output.c_str(), std::string(format->world_file_suffix).c_str()), output + ".aux.xml"};
}

void require_map_format(const std::string& output)
{
    if (format_named_by(output) == nullptr) {
        throw raster::UsageError("OUTPUT " + raster::quoted(output) + " is named for no map format: " +
                                 format_choices() + "; nothing was written");
    }
}

MapWriter::MapWriter(std::string output, MapKind kind, const MapFrame& frame)
{
    require_map_format(output);
    const MapFormat* format = format_named_by(output);
    if (format->largest_side != 0 && std::max(frame.width, frame.height) > format->largest_side) {
        const std::string name(format->name);
        throw Failure("OUTPUT " + raster::quoted(output) + " would be a " + name + " of " +
                      std::to_string(frame.width) + " x " + std::to_string(frame.height) + " pixels, past the " +
                      std::to_string(format->largest_side) + " a side that " + name + " readers take: name it " +
                      std::string(map_formats().front().suffixes.front()) + "; nothing was written");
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
    if (!format->world_file_suffix.empty()) {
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

void MapWriter::write_piece(int column, int row, int width, int height, std::span<const std::uint8_t> pixels)
{
    State& state = *state_;
    if (column < 0 || row < 0 || width < 0 || height < 0 || width > state.frame.width - column ||
        height > state.frame.height - row || pixels.size() != std::size_t(width) * std::size_t(height) ||
        !state.draft) {
        throw std::logic_error("a piece of the map outside it, or of the wrong size");
    }
    if (width == 0 || height == 0) {
        return;
    }
    const State::Listening listening(state);
    const CPLConfigOptionSetter no_sidecars("GDAL_PAM_ENABLED", "NO", false);
    state.write_box(state.draft.get(), column, row, width, height, pixels);
}

void MapWriter::rows_whole(int first_row, int rows)
{
    State& state = *state_;
    if (first_row != state.next_row || rows < 0 || rows > state.frame.height - first_row || !state.draft) {
        throw std::logic_error("map rows given out of order");
    }
    if (rows == 0) {
        return;
    }
    if (state.pyramid) {
        const State::Listening listening(state);
        const CPLConfigOptionSetter no_sidecars("GDAL_PAM_ENABLED", "NO", false);
        state.make_overviews_of(first_row, rows);
    }
    state.next_row += rows;
}

void MapWriter::write_rows(int first_row, int rows, std::span<const std::uint8_t> pixels)
{
    if (first_row != state_->next_row || rows < 0 ||
        pixels.size() != std::size_t(rows) * std::size_t(state_->frame.width)) {
        throw std::logic_error("map rows given out of order, or of the wrong size");
    }
    write_piece(0, first_row, state_->frame.width, rows, pixels);
    rows_whole(first_row, rows);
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
    raster::keep_draft(std::exchange(state.draft_name, {}));
    // The new map is OUTPUT's now, or gone, or named in the failure.
    const std::string made = std::exchange(state.final_name, {});
    struct Handed {
        const std::string& name;
        ~Handed() { raster::keep_draft(name); }
    } const handed{made};
    state.map_file->finish_with(made);
    if (state.world_file) {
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
        if (state.world_file) {
            holders += (state.coordinates_file ? ", " : " and ") + raster::quoted(state.world_file_name);
            if (state.coordinates_file) {
                holders += " and " + raster::quoted(state.coordinates_name);
            }
        }
        throw Failure(std::string(failure.what()) + "; " + holders +
                      (state.world_file ? " hold" : " holds") + " the new map");
    }
}

}  // namespace map::io
