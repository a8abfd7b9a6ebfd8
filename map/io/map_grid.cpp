// The map's grid framed as the DEM's frame holds a DEM (the input's own system
// where it is not distorted, else the UTM zone or equal-area projection of
// the region's centre), but over the whole region at the input's detail;
// and its windows, read straight from the input's cells where the map keeps
// them, else warped one window at a time.
#include "map/io/map_grid.hpp"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdalwarper.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "dem/ground_geometry.hpp"
#include "map/io/enlarged_cells.hpp"
#include "road/dem_frame.hpp"
#include "road/sparse_data.hpp"
#include "map/io/shared_blocks.hpp"

namespace map::io {

using dem::GroundBox;
using gdal_support::Dataset;
using gdal_support::reason;
using gdal_support::SpatialReference;
using gdal_support::Transformation;
using raster::Failure;
using raster::quoted;
using road::asked_region;
using road::distorted;
using road::geographic_region;
using road::ground_unit;
using road::Input;
using road::open_input;
using road::projected_box;
using road::projection_for;
using road::require_extent_in_area_of_use;

namespace {

constexpr double hair = 1e-6;  // of a cell or a pixel: the rounding of coordinates
constexpr int largest_enlargement = 32;

void require_positive(const Input& input, double pixel)
{
    if (!(std::isfinite(pixel) && pixel > 0)) {
        throw Failure(CPLString().Printf("the pixel size %g asked for the map of ", pixel) + quoted(input.name) +
                      " is not a positive number");
    }
}

// A count of pixels as a reader takes it in: whole up to a trillion, else
// in three figures (1e-300 of a metre makes 3.1e+304 pixels, not 305 digits).
std::string count_text(double count)
{
    return CPLString().Printf(count < 1e12 ? "%.0f" : "%.3g", count);
}

// A map of `columns` x `rows` pixels of `pixel` ground units: refused where
// a side is past what a raster holds, where its pixels cannot be counted in
// memory, or where it is too small to shade.
void require_shadeable_size(const Input& input, double pixel, double columns, double rows)
{
    constexpr double largest_side = std::numeric_limits<int>::max();
    const auto asked = [&] {
        return CPLString().Printf("a pixel of %g makes the map of ", pixel) + quoted(input.name) +
               " " + count_text(columns) + " x " + count_text(rows) + " pixels";
    };
    if (!(columns <= largest_side && rows <= largest_side)) {
        throw Failure(asked() + ", past " + count_text(largest_side) + " a side");
    }
    if (!(columns * rows <= double(std::numeric_limits<std::size_t>::max()))) {
        throw Failure(asked() + ", more than this machine can count");
    }
    if (columns < 3 || rows < 3) {
        throw Failure(asked() + ": one of less than 3 x 3 pixels cannot be shaded; ask for a finer --pixel");
    }
}

// The input's own cells under `region`, snapped outward to whole cells.
void keep_cells(const Input& input, const GroundBox& region, MapGrid& grid)
{
    const auto& g = input.geotransform;
    const double first_column = std::floor((region.xmin - g[0]) / g[1] + hair);
    const double last_column = std::ceil((region.xmax - g[0]) / g[1] - hair);
    const double first_row = std::floor((region.ymax - g[3]) / g[5] + hair);
    const double last_row = std::ceil((region.ymin - g[3]) / g[5] - hair);
    require_shadeable_size(input, g[1], last_column - first_column, last_row - first_row);
    grid.geotransform = {g[0] + first_column * g[1], g[1], 0, g[3] + first_row * g[5], 0, g[5]};
    grid.width = static_cast<int>(last_column - first_column);
    grid.height = static_cast<int>(last_row - first_row);
    grid.pixel = g[1];
    grid.first_cell = std::array{static_cast<int>(first_column), static_cast<int>(first_row)};
}

// The grid of `pixel` ground units around `box`, its corners on multiples
// of the pixel: the same input at the same pixel gives the same grid
// whatever the window, and its maps line up.
void snap_to_pixels(const Input& input, const GroundBox& box, double pixel, MapGrid& grid)
{
    const double first_column = std::floor(box.xmin / pixel + hair);
    // A box within a pixel still takes that pixel.
    const double last_column = std::max(std::ceil(box.xmax / pixel - hair), first_column + 1);
    const double first_row = std::floor(-box.ymax / pixel + hair);  // rows down from y = 0
    const double last_row = std::max(std::ceil(-box.ymin / pixel - hair), first_row + 1);
    require_shadeable_size(input, pixel, last_column - first_column, last_row - first_row);
    grid.geotransform = {first_column * pixel, pixel, 0, -first_row * pixel, 0, -pixel};
    grid.width = static_cast<int>(last_column - first_column);
    grid.height = static_cast<int>(last_row - first_row);
    grid.pixel = pixel;
}

// The sides of an input cell at the centre of `region`, in the map's
// units: taken there by `to_map`, or as they are where that is null.
struct CellSides {
    double finer;
    double coarser;
};

CellSides cell_sides(const Input& input, const GroundBox& region, OGRCoordinateTransformationH to_map,
                     const char* map_system)
{
    const auto& g = input.geotransform;
    const double x = (region.xmin + region.xmax) / 2;
    const double y = (region.ymin + region.ymax) / 2;
    std::array<dem::GroundPoint, 3> points{{{x, y}, {x + g[1], y + g[4]}, {x + g[2], y + g[5]}}};
    if (to_map != nullptr && !gdal_support::transform(to_map, points)) {
        throw Failure("cannot project the centre of " + quoted(input.name) + " to " + map_system + ": " + reason());
    }
    const double across = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
    const double down = std::hypot(points[2].x - points[0].x, points[2].y - points[0].y);
    return {std::min(across, down), std::max(across, down)};
}

// Times the cells are enlarged before the warp interpolates them at the
// centres of pixels of `pixel`: 1 where the pixels are no finer than the
// cells' finer side (the warp averages the cells), else the fewest that
// make the enlarged cells' coarser side no larger than a pixel (2 at least,
// so that the bilinear interpolation between them bends only where the
// enlargement does), up to a largest past which the enlargement would take
// more memory than it shows: its bilinear facets are then a 32nd of a cell.
int enlargement_for(const CellSides& cell, double pixel)
{
    if (pixel > cell.finer * (1 + hair)) {
        return 1;
    }
    return static_cast<int>(std::clamp(std::ceil(cell.coarser / pixel - hair), 2.0, double(largest_enlargement)));
}

// `size` rounded down to three significant digits, a pixel that reads as
// a figure and stays no coarser than the cells it was measured on.
double rounded_down(double size)
{
    // Divided by a whole power of ten, the figure is the double nearest it.
    const int decimals = 2 - static_cast<int>(std::floor(std::log10(size)));
    if (decimals > 0) {
        const double scale = std::pow(10.0, decimals);
        return std::floor(size * scale + hair) / scale;
    }
    const double unit = std::pow(10.0, -decimals);
    return std::floor(size / unit + hair) * unit;
}

// A pixel far finer than the cells, as one given in the input's degrees for
// a map in metres is (0.000833 for 3"), is refused before any work: such a
// map would be a thousand or more pixels a cell across, which no
// enlargement gives detail to, and its size past what memory or GDAL takes.
void require_pixel_in_the_maps_unit(const Input& input, const GroundBox& box, double pixel, const CellSides& cell,
                                    const std::string& unit)
{
    constexpr double most_pixels_a_cell = 1000;
    if (!(cell.finer / pixel > most_pixels_a_cell)) {
        return;
    }
    throw raster::UsageError("--pixel " + CPLString().Printf("%g", pixel) + " would make the map of " +
                             quoted(input.name) + " " + count_text(std::ceil(box.width() / pixel)) + " x " +
                             count_text(std::ceil(box.height() / pixel)) + " pixels, " +
                             count_text(std::floor(cell.finer / pixel)) +
                             " a cell across: --pixel takes the map's ground unit," + unit + " (its cells are " + CPLString().Printf("%.3g", cell.finer) + unit +
                             "); nothing was written");
}

// The input's cells from `box`, a few of them, cut to those with data
// (not NaN); `box` itself where they are too many to read at once, and an
// empty box where none has data.
road::CellBox cut_to_the_data(const Input& input, const road::CellBox& box)
{
    constexpr double most_cells_read = 1 << 22;
    if (double(box.width) * box.height > most_cells_read) {
        return box;
    }
    const std::optional<dem::Grid> cells =
        gdal_support::read_grid(GDALGetRasterBand(input.band_dataset.get(), 1), box.x, box.y, box.width, box.height);
    if (!cells) {
        throw Failure("cannot read " + quoted(input.name) + ": " + reason());
    }
    road::CellBox with_data;
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x) {
            if (!std::isnan(cells->values[std::size_t(y) * std::size_t(box.width) + std::size_t(x)])) {
                with_data.take_in(road::CellBox{box.x + x, box.y + y, 1, 1});
            }
        }
    }
    return with_data;
}

// The region a map of all of the data shows: the input's extent, or where a
// sparse file holds data in a part only, the box of its cells with data
// there, so that the map, its passes and its time follow the data rather
// than the extent (403 x 344 cells of data in 200000 x 200000).
GroundBox region_of_the_data(const Input& input)
{
    const std::optional<road::CellBox> blocks = input.georeferenced ? road::blocks_with_data(input) : std::nullopt;
    if (!blocks || blocks->holds(road::CellBox{0, 0, input.columns, input.rows})) {
        return input.extent;
    }
    const road::CellBox data = blocks->empty() ? *blocks : cut_to_the_data(input, *blocks);
    if (data.empty()) {
        throw Failure(quoted(input.name) + " holds no data in the map; nothing was written");
    }
    const auto& g = input.geotransform;
    GroundBox region{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const int column : {data.x, data.x + data.width}) {
        for (const int row : {data.y, data.y + data.height}) {
            const double x = g[0] + column * g[1] + row * g[2];
            const double y = g[3] + column * g[4] + row * g[5];
            region = {std::min(region.xmin, x), std::min(region.ymin, y), std::max(region.xmax, x),
                      std::max(region.ymax, y)};
        }
    }
    return region;
}

// A north-up grid of square cells, x to the east and y to the north: a
// window of the map is a window of its cells.
bool plain_cells(const std::array<double, 6>& g)
{
    return g[2] == 0 && g[4] == 0 && g[1] > 0 && g[5] < 0 && std::abs(g[1] + g[5]) <= hair * g[1];
}

}  // namespace

MapGrid make_map_grid(const Input& input, const std::optional<GroundBox>& window, std::optional<double> pixel)
{
    if (pixel) {
        require_positive(input, *pixel);
    }
    require_extent_in_area_of_use(input);
    const GroundBox region = window ? asked_region(input, window) : region_of_the_data(input);
    MapGrid grid{};
    const OGRSpatialReferenceH input_reference = input.reference.get();
    const bool geographic = input_reference != nullptr && OSRIsGeographic(input_reference);
    grid.reprojected =
        geographic || (input_reference != nullptr && OSRIsProjected(input_reference) && distorted(input_reference, region));
    Transformation to_map;
    GroundBox box = region;
    if (grid.reprojected) {
        const GroundBox degrees = geographic ? region : geographic_region(region, input_reference);
        grid.reference = gdal_support::traditional(projection_for(degrees, input.name));
        to_map.reset(OCTNewCoordinateTransformation(input_reference, grid.reference.get()));
        if (!to_map) {
            throw Failure("cannot project " + quoted(input.name) + " to " + OSRGetName(grid.reference.get()) + ": " +
                          reason());
        }
        // The box around the projected outline: the map shows all of the
        // data, and the corners that it adds lie outside of it.
        box = projected_box(region, to_map.get(), true);
        if (box.empty() || !std::isfinite(box.width() * box.height())) {
            throw Failure("cannot project the data of " + quoted(input.name) + " to " +
                          OSRGetName(grid.reference.get()) + " with square pixels; choose a part with --window");
        }
    } else if (input_reference != nullptr) {
        grid.reference = SpatialReference(OSRClone(input_reference));
    }
    const char* const system = grid.reference ? OSRGetName(grid.reference.get()) : nullptr;
    if (system != nullptr) {
        grid.system = system;
    }
    const CellSides cell = cell_sides(input, region, to_map.get(), system != nullptr ? system : "the map");
    grid.ground_unit = ground_unit(input, grid.reference.get());
    if (pixel) {
        require_pixel_in_the_maps_unit(input, box, *pixel, cell, grid.ground_unit);
    }
    if (!grid.reprojected && plain_cells(input.geotransform) && (!pixel || *pixel == input.geotransform[1])) {
        keep_cells(input, region, grid);
    } else {
        snap_to_pixels(input, box, pixel.value_or(rounded_down(cell.finer)), grid);
        grid.enlargement = enlargement_for(cell, grid.pixel);
        grid.averaged = grid.enlargement == 1;
    }
    if (grid.reference) {
        grid.wkt = gdal_support::wkt_of(grid.reference.get());
    }
    return grid;
}

// GDAL's transformer from the whole map's pixels to the input's cells,
// which a warp gives a window's pixels shifted by the window's place. The
// cells under the map's pixels are taken exactly on a lattice fixed to the
// whole map, every `lattice` pixels, and interpolated between (a projection
// bends little over that: 3" cells at 46 N came within a five-thousandth of
// a cell of where they lie, where GDAL's own approximation allows an eighth
// of a pixel), in half the time of taking every pixel. A map pixel is then
// taken to the same cell whichever window holds it, to the last bit, so
// that windows agree wherever they overlap; GDAL's approximation along each
// chunk's lines would set it a fraction of a cell apart in each.
class MapToCells {
public:
    static constexpr int lattice = 16;

    MapToCells(GDALDatasetH input, const std::array<double, 6>& map_geotransform, const std::string& map_wkt)
    {
        // GDAL's warp tool's transformer, which takes a geographic input's
        // longitudes back around the centre of its cells, as the cells count
        // them (0 ... 360, or across the antimeridian): the map's pixels east
        // of 180 would look for cells at -179 otherwise, and find none.
        const Dataset map(GDALCreate(GDALGetDriverByName("MEM"), "", 1, 1, 0, GDT_Byte, nullptr));
        if (!map) {
            return;
        }
        GDALSetGeoTransform(map.get(), const_cast<double*>(map_geotransform.data()));
        if (!map_wkt.empty()) {
            GDALSetProjection(map.get(), map_wkt.c_str());
        }
        std::array<double, 6> cells{};
        const bool placed = GDALGetGeoTransform(input, cells.data()) == CE_None;  // else its pixels are its units
        const char* const options[] = {placed ? "SRC_METHOD=GEOTRANSFORM" : "SRC_METHOD=NO_GEOTRANSFORM",
                                       "DST_METHOD=GEOTRANSFORM", nullptr};
        transformer_ = GDALCreateGenImgProjTransformer2(input, map.get(), const_cast<char**>(options));
    }
    ~MapToCells()
    {
        if (transformer_ != nullptr) {
            GDALDestroyGenImgProjTransformer(transformer_);
        }
    }
    MapToCells(const MapToCells&) = delete;
    MapToCells& operator=(const MapToCells&) = delete;

    [[nodiscard]] bool made() const noexcept { return transformer_ != nullptr; }

    // The transformer of the window from (`column`, `row`) of the map, as
    // GDAL's warp calls it, to a source whose pixel (0, 0) is the first of
    // input cell (`first_column`, `first_row`), `factor` of them a cell.
    struct Window {
        const MapToCells* map;
        double column;
        double row;
        double first_column = 0;
        double first_row = 0;
        double factor = 1;
    };

    static int CPL_STDCALL transform(void* window, int to_cells, int count, double* x, double* y, double* z,
                                     int* success)
    {
        const Window& w = *static_cast<const Window*>(window);
        const std::span xs(x, std::size_t(count));
        const std::span ys(y, std::size_t(count));
        if (to_cells == 0) {
            std::ranges::for_each(xs, [&](double& v) { v = (v + w.first_column * w.factor) / w.factor; });
            std::ranges::for_each(ys, [&](double& v) { v = (v + w.first_row * w.factor) / w.factor; });
            const int done = GDALGenImgProjTransform(w.map->transformer_, FALSE, count, x, y, z, success);
            std::ranges::for_each(xs, [&](double& v) { v -= w.column; });
            std::ranges::for_each(ys, [&](double& v) { v -= w.row; });
            return done;
        }
        std::ranges::for_each(xs, [&](double& v) { v += w.column; });
        std::ranges::for_each(ys, [&](double& v) { v += w.row; });
        // The warp asks for a row of pixels at a time: the lattice points
        // above and below it are taken once for all of them.
        const auto [low, high] = std::ranges::minmax(xs);
        const bool one_row = std::isfinite(low) && std::isfinite(high) &&
                             std::ranges::all_of(ys, [&](double v) { return v == y[0]; });
        if (one_row && std::isfinite(y[0])) {
            const LatticeRows around = w.map->lattice_rows(y[0], low, high);
            for (int i = 0; i < count; ++i) {
                success[i] = w.map->between(x[i], y[i], around) ? TRUE : FALSE;
            }
        } else {
            for (int i = 0; i < count; ++i) {
                success[i] = w.map->to_cells(x[i], y[i], x[i], x[i]) ? TRUE : FALSE;
            }
        }
        for (int i = 0; i < count; ++i) {
            // The same product in every window, less a whole number: exact.
            x[i] = x[i] * w.factor - w.first_column * w.factor;
            y[i] = y[i] * w.factor - w.first_row * w.factor;
        }
        return TRUE;
    }

    // The input's cells under the map's pixels from (`column`, `row`),
    // `width` x `height` of them, and `margin` cells around, within the
    // input's `columns` x `rows`: from points along the window's edges, which
    // a projection bends little between. Nothing where none lie on it.
    [[nodiscard]] std::optional<CellRange> cells_under(int column, int row, int width, int height, int margin, int columns,
                                                     int rows) const
    {
        std::vector<double> xs;
        std::vector<double> ys;
        const auto along = [&](double x0, double y0, double dx, double dy, int length) {
            for (int i = 0; i <= length; i += std::min(lattice, std::max(length - i, 1))) {
                xs.push_back(x0 + i * dx);
                ys.push_back(y0 + i * dy);
            }
        };
        along(column, row, 1, 0, width);
        along(column, row + height, 1, 0, width);
        along(column, row, 0, 1, height);
        along(column + width, row, 0, 1, height);
        std::vector<double> zs(xs.size());
        std::vector<int> taken(xs.size());
        GDALGenImgProjTransform(transformer_, TRUE, static_cast<int>(xs.size()), xs.data(), ys.data(), zs.data(),
                                taken.data());
        double left = HUGE_VAL;
        double top = HUGE_VAL;
        double right = -HUGE_VAL;
        double bottom = -HUGE_VAL;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (taken[i] != 0 && std::isfinite(xs[i]) && std::isfinite(ys[i])) {
                left = std::min(left, xs[i]);
                right = std::max(right, xs[i]);
                top = std::min(top, ys[i]);
                bottom = std::max(bottom, ys[i]);
            }
        }
        const auto clamped = [](double v, int n) { return static_cast<int>(std::clamp(v, 0.0, double(n))); };
        const CellRange box{clamped(std::floor(left) - margin, columns), clamped(std::floor(top) - margin, rows),
                          clamped(std::ceil(right) + margin, columns), clamped(std::ceil(bottom) + margin, rows)};
        if (!(left <= right) || box.first_column >= box.last_column || box.first_row >= box.last_row) {
            return std::nullopt;
        }
        return box;
    }

private:
    // The lattice points of one row, from the column `first` on, taken to
    // the input's cells; `taken` false where one could not be.
    struct LatticeRow {
        double row = std::numeric_limits<double>::quiet_NaN();
        double first = 0;
        std::vector<double> xs;
        std::vector<double> ys;
        std::vector<int> taken;

        [[nodiscard]] bool holds(double at_row, double from, double to) const noexcept
        {
            return at_row == row && from >= first && to < first + double(xs.size());
        }
    };

    // The lattice rows above and below the map's row at `y`, their points
    // from `low` to `high` across (both finite), and the row above's number.
    struct LatticeRows {
        const LatticeRow& upper;
        const LatticeRow& lower;
        double row;
    };

    LatticeRows lattice_rows(double y, double low, double high) const
    {
        const double row = std::floor(y / lattice);
        const double first = std::floor(low / lattice);
        const double last = std::floor(high / lattice) + 1;
        const LatticeRow& upper = lattice_row(row, first, last, row + 1);
        const LatticeRow& lower = lattice_row(row + 1, first, last, row);
        return {upper, lower, row};
    }

    // The map pixel (`x`, `y`) of the whole map taken to the input's cells
    // in place: interpolated between the four lattice points around it.
    // Pixels from `low` to `high` across are to follow on the same row.
    bool to_cells(double& x, double& y, double low, double high) const
    {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return false;
        }
        return between(x, y, lattice_rows(y, low, high));
    }

    // The same for a pixel between the rows `around` (a row's pixels take
    // theirs once for all of them): the four lattice points around it, or
    // the pixel taken exactly where one of them could not be.
    bool between(double& x, double& y, const LatticeRows& around) const
    {
        const double column = std::floor(x / lattice);
        const auto left = static_cast<std::size_t>(column - around.upper.first);
        const auto lower_left = static_cast<std::size_t>(column - around.lower.first);
        if (around.upper.taken[left] == 0 || around.upper.taken[left + 1] == 0 ||
            around.lower.taken[lower_left] == 0 || around.lower.taken[lower_left + 1] == 0) {
            return exactly(x, y);
        }
        const double across = x / lattice - column;
        const double down = y / lattice - around.row;
        const auto interpolated = [&](const std::vector<double>& upper_values,
                                      const std::vector<double>& lower_values) {
            const double top = upper_values[left] + (upper_values[left + 1] - upper_values[left]) * across;
            const double bottom =
                lower_values[lower_left] + (lower_values[lower_left + 1] - lower_values[lower_left]) * across;
            return top + (bottom - top) * down;
        };
        x = interpolated(around.upper.xs, around.lower.xs);
        y = interpolated(around.upper.ys, around.lower.ys);
        return true;
    }

    bool exactly(double& x, double& y) const
    {
        double z = 0;
        int done = 0;
        GDALGenImgProjTransform(transformer_, TRUE, 1, &x, &y, &z, &done);
        return done != 0;
    }

    // The lattice points of `row` from column `first` to `last`, kept, as
    // the row beside it, `other`, is.
    const LatticeRow& lattice_row(double row, double first, double last, double other) const
    {
        for (const LatticeRow& kept : rows_) {
            if (kept.holds(row, first, last)) {
                return kept;
            }
        }
        LatticeRow& made = rows_[0].row == other ? rows_[1] : rows_[0];
        const auto points = static_cast<std::size_t>(last - first) + 1;
        made.row = row;
        made.first = first;
        made.xs.resize(points);
        made.ys.assign(points, row * lattice);
        made.taken.assign(points, 0);
        for (std::size_t i = 0; i < points; ++i) {
            made.xs[i] = (first + double(i)) * lattice;
        }
        std::vector<double> zs(points);
        GDALGenImgProjTransform(transformer_, TRUE, static_cast<int>(points), made.xs.data(), made.ys.data(), zs.data(),
                                made.taken.data());
        return made;
    }

    void* transformer_ = nullptr;
    mutable std::array<LatticeRow, 2> rows_;
};

namespace {

// The input's cells that the map's window `window` enlarges: past the
// cells under its edges, every cell that an interpolation or a bend of the
// projection reaches.
std::optional<CellRange> cells_to_enlarge(const MapToCells& map_to_cells, const Input& input,
                                          const map::PixelBox& window)
{
    constexpr int margin = 3;
    return map_to_cells.cells_under(window.column, window.row, window.width, window.height, margin, input.columns,
                                    input.rows);
}

}  // namespace

std::unique_ptr<SharedChunks> shared_chunks(const std::string& input_name, int band,
                                            std::optional<double> declared_nodata, const MapGrid& grid,
                                            const std::vector<map::PixelBox>& windows, long long carried_bytes)
{
    if (grid.first_cell || grid.enlargement == 1) {
        return nullptr;
    }
    const Input input = open_input(input_name, band, true, declared_nodata);
    const gdal_support::QuietErrors quiet;
    const MapToCells map_to_cells(input.band_dataset.get(), grid.geotransform, grid.wkt);
    if (!map_to_cells.made()) {
        throw Failure("cannot project the map to " + quoted(input_name) + ": " + reason());
    }
    std::vector<SharedChunks::Window> enlarged;
    enlarged.reserve(windows.size());
    for (const map::PixelBox& window : windows) {
        if (const std::optional<CellRange> cells = cells_to_enlarge(map_to_cells, input, window)) {
            enlarged.push_back({window.row, *cells});
        }
    }
    return std::make_unique<SharedChunks>(input, grid.enlargement, enlarged, carried_bytes);
}

using WarpOperation = gdal_support::Owned<GDALWarpOperationH, GDALDestroyWarpOperation>;
using WarpOptions = gdal_support::Owned<GDALWarpOptions*, GDALDestroyWarpOptions>;

struct MapReader::State {
    Input input;
    std::array<double, 6> geotransform;  // of the map
    std::string wkt;                     // of the map; empty without a system
    std::optional<std::array<int, 2>> first_cell;
    std::unique_ptr<MapToCells> map_to_cells;  // null where the map keeps the input's cells
    std::optional<EnlargedCells> enlarged;     // where the map is finer than the cells
    std::vector<float> cells;                  // read as they are, before they become elevations
    SharedBlocks* shared;                      // the pass's blocks of the input, or null

    void read_cells(int column, int row, dem::Grid& grid);
    void interpolate(int column, int row, dem::Grid& grid);
    void warp(int column, int row, dem::Grid& grid);
};

namespace {

// The input opened for one thread's reads.
Input opened_for_this_thread(const std::string& input_name, int band, std::optional<double> declared_nodata)
{
    const gdal_support::DecodingOnThisThread decoding;
    return open_input(input_name, band, true, declared_nodata);
}

}  // namespace

MapReader::MapReader(const std::string& input_name, int band, std::optional<double> declared_nodata,
                     const MapGrid& grid, SharedBlocks* shared, SharedChunks* chunks)
    : state_(std::make_unique<State>(State{opened_for_this_thread(input_name, band, declared_nodata),
                                           grid.geotransform, grid.wkt, grid.first_cell, {}, {}, {},
                                           shared}))
{
    if (grid.first_cell) {
        return;
    }
    if (grid.enlargement > 1) {
        state_->enlarged.emplace(state_->input, grid.enlargement, chunks);
    }
    const gdal_support::QuietErrors quiet;
    state_->map_to_cells = std::make_unique<MapToCells>(state_->input.band_dataset.get(), grid.geotransform, grid.wkt);
    if (!state_->map_to_cells->made()) {
        throw Failure("cannot project the map to " + quoted(input_name) + ": " + reason());
    }
}

MapReader::~MapReader() = default;

// The input's cells under the window, read straight into its rows: the
// rest stays NaN. Float cells, as most elevation models hold, come as they
// are and become doubles in the pass that finds those without data; any
// others come as doubles.
void MapReader::State::read_cells(int column, int row, dem::Grid& grid)
{
    const long long x = static_cast<long long>(column) + (*first_cell)[0];
    const long long y = static_cast<long long>(row) + (*first_cell)[1];
    const long long from_x = std::max(x, 0LL);
    const long long from_y = std::max(y, 0LL);
    const long long to_x = std::min(x + grid.width, static_cast<long long>(input.columns));
    const long long to_y = std::min(y + grid.height, static_cast<long long>(input.rows));
    if (from_x >= to_x || from_y >= to_y) {
        return;
    }
    const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), input.band);
    const int width = static_cast<int>(to_x - from_x);
    const int height = static_cast<int>(to_y - from_y);
    const auto row_of_grid = [&](int r) {
        return std::span(grid.values)
            .subspan(std::size_t(from_y - y + r) * std::size_t(grid.width) + std::size_t(from_x - x), std::size_t(width));
    };
    if (shared != nullptr) {
        shared->read(band, row, static_cast<int>(from_x), static_cast<int>(from_y), width, height,
                     std::span(grid.values).subspan(std::size_t(from_y - y) * std::size_t(grid.width) +
                                                    std::size_t(from_x - x)),
                     std::size_t(grid.width));
        return;
    }
    const bool floats = GDALGetRasterDataType(band) == GDT_Float32;
    if (floats) {
        cells.resize(std::size_t(width) * std::size_t(height));
    }
    const CPLErr read = floats ? GDALRasterIO(band, GF_Read, static_cast<int>(from_x), static_cast<int>(from_y), width,
                                              height, cells.data(), width, height, GDT_Float32, 0, 0)
                               : GDALRasterIO(band, GF_Read, static_cast<int>(from_x), static_cast<int>(from_y), width,
                                              height, row_of_grid(0).data(), width, height, GDT_Float64,
                                              sizeof(double), GSpacing(sizeof(double)) * grid.width);
    if (read != CE_None) {
        throw Failure("cannot read " + quoted(input.name) + ": " + reason());
    }
    for (int r = 0; r < height; ++r) {
        if (floats) {
            gdal_support::cells_to_elevations(band, std::span(cells).subspan(std::size_t(r) * std::size_t(width), std::size_t(width)),
                                              row_of_grid(r));
        } else {
            gdal_support::nodata_to_nan(band, row_of_grid(r));
        }
    }
}

namespace {

// A dataset in memory whose one band is `grid`'s own values, which a warp
// writes in place.
Dataset dataset_over(dem::Grid& grid, const std::string& input_name)
{
    Dataset window(GDALCreate(GDALGetDriverByName("MEM"), "", grid.width, grid.height, 0, GDT_Float64, nullptr));
    char pointer[64] = {};
    pointer[CPLPrintPointer(pointer, grid.values.data(), sizeof pointer - 1)] = '\0';
    const std::string data_pointer = std::string("DATAPOINTER=") + pointer;
    const char* const band_options[] = {data_pointer.c_str(), nullptr};
    if (!window || GDALAddBand(window.get(), GDT_Float64, const_cast<char**>(band_options)) != CE_None) {
        throw Failure("cannot make a window of the map of " + quoted(input_name) + " in memory: " + reason());
    }
    return window;
}

}  // namespace

// The window's pixels interpolated in the enlargement of the cells under
// them, at their centres, taken to the enlargement a row at a time as
// GDAL's warp took them and interpolated with its bilinear arithmetic, to
// the last bit: GDAL's general kernel took a fifth of a warped map's time.
void MapReader::State::interpolate(int column, int row, dem::Grid& grid)
{
    const std::optional<CellRange> cells =
        cells_to_enlarge(*map_to_cells, input, map::PixelBox{column, row, grid.width, grid.height});
    if (!cells) {
        return;  // no cell of the input under the window
    }
    const EnlargedSource source = enlarged->covering(*cells, row);
    MapToCells::Window placed{map_to_cells.get(), double(column), double(row), double(source.first_column),
                              double(source.first_row), double(enlarged->factor())};
    const auto width = std::size_t(grid.width);
    std::vector<double> xs(width);
    std::vector<double> ys(width);
    std::vector<double> zs(width);
    std::vector<int> taken(width);
    for (int y = 0; y < grid.height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            xs[x] = double(x) + 0.5;
            ys[x] = y + 0.5;
            zs[x] = 0;
        }
        MapToCells::transform(&placed, TRUE, grid.width, xs.data(), ys.data(), zs.data(), taken.data());
        for (std::size_t x = 0; x < width; ++x) {
            if (taken[x] != 0) {
                grid.values[std::size_t(y) * width + x] = interpolated(source, xs[x], ys[x]);
            }
        }
    }
}

// GDAL's warp of the input, averaging its cells, into a dataset in memory
// over the grid's own values, every pixel taken to the input exactly
// (GDAL's approximation of the transformation along each chunk's lines
// would set a pixel that two windows share a fraction of a cell apart in
// each).
void MapReader::State::warp(int column, int row, dem::Grid& grid)
{
    MapToCells::Window placed{map_to_cells.get(), double(column), double(row)};
    const Dataset window = dataset_over(grid, input.name);
    const GDALDatasetH source = input.band_dataset.get();
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(GDALGetRasterBand(source, 1), &has_nodata);
    const WarpOptions options(GDALCreateWarpOptions());
    options->hSrcDS = source;
    options->hDstDS = window.get();
    options->nBandCount = 1;
    options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panSrcBands[0] = 1;
    options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panDstBands[0] = 1;
    options->eResampleAlg = GRA_Average;
    options->eWorkingDataType = GDT_Float64;
    options->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
    // NaN marks the holes of a float grid without a nodata value.
    options->padfSrcNoDataReal[0] = has_nodata != 0 ? nodata : std::numeric_limits<double>::quiet_NaN();
    options->padfDstNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
    options->padfDstNoDataReal[0] = std::numeric_limits<double>::quiet_NaN();
    options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "NO_DATA");
    options->pfnTransformer = MapToCells::transform;
    options->pTransformerArg = &placed;
    const WarpOperation operation(GDALCreateWarpOperation(options.get()));
    if (!operation || GDALChunkAndWarpImage(operation.get(), 0, 0, grid.width, grid.height) != CE_None) {
        throw Failure("cannot warp " + quoted(input.name) + ": " + reason());
    }
    gdal_support::nodata_to_nan(GDALGetRasterBand(window.get(), 1), grid.values);  // an infinity is no elevation
}

dem::Grid MapReader::read(int column, int row, int width, int height)
{
    const gdal_support::QuietErrors quiet;
    const gdal_support::DecodingOnThisThread decoding;
    dem::Grid grid{width, height,
                   std::vector<double>(std::size_t(width) * std::size_t(height), std::numeric_limits<double>::quiet_NaN())};
    if (state_->first_cell) {
        state_->read_cells(column, row, grid);
    } else if (state_->enlarged) {
        state_->interpolate(column, row, grid);
    } else {
        state_->warp(column, row, grid);
    }
    return grid;
}

}  // namespace map::io
