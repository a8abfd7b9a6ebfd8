// The frame: the window framed in the input's own coordinates, or, for a
// geographic input or a distorted projected one, in the UTM zone (or an
// equal-area projection) of its centre; the cells under it; and the ground
// size of its pixels.
#include "road/dem_frame.hpp"

#include <cpl_string.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "relief/dem_file.hpp"

namespace road {

using dem::GroundBox;
using dem::GroundScale;
using gdal_support::reason;
using gdal_support::SpatialReference;
using gdal_support::traditional;
using gdal_support::Transformation;
using raster::Failure;
using raster::quoted;
using relief::dem_size;

// Projects sample points along the region's edges as well as its corners, because a straight edge
// can bow once projected and the corners alone would miss the bulge. `to_utm` may be any
// transformation: geographic_region passes one to degrees, and the box returned is then in
// degrees.
GroundBox projected_box(const GroundBox& region, OGRCoordinateTransformationH to_utm, bool whole)
{
    std::vector<dem::GroundPoint> samples = dem::outline_samples(region, 64);
    if (!gdal_support::transform(to_utm, samples)) {
        throw Failure("cannot project the window to UTM: " + reason());
    }
    const dem::OutlineBoxes boxes = dem::boxes_of_outline(samples);
    return whole ? boxes.around : boxes.inside;
}

// `region` must be in degrees; a projected region goes through geographic_region first. The order
// of the tests matters: a region that UTM holds returns before the limits below are looked at, and
// `name` serves the messages alone.
SpatialReference projection_for(const GroundBox& region, const std::string& name)
{
    const double longitude = (region.xmin + region.xmax) / 2;
    const double latitude = (region.ymin + region.ymax) / 2;
    SpatialReference reference(OSRNewSpatialReference(nullptr));
    if (dem::utm_holds(region)) {
        if (OSRImportFromEPSG(reference.get(), dem::utm_epsg(longitude, latitude)) != OGRERR_NONE) {
            throw Failure("cannot make the UTM coordinate system: " + reason());
        }
        return reference;
    }
    // A region from -100 to 90 degrees of longitude is 190 wide and is refused; one that reaches
    // latitude 89.9 is refused too, while one that ends at 89.8 passes.
    if (region.width() > 180 || region.ymin <= -89.9 || region.ymax >= 89.9) {
        throw Failure(quoted(name) + CPLString().Printf(" spans %g degrees of longitude and latitudes %g ... %g: "
                                                        "no map shows that much with square pixels; choose a "
                                                        "part with --window",
                                                        region.width(), region.ymin, region.ymax));
    }
    // Ten significant digits keep the centre to about a centimetre. They matter here, since this
    // text defines the projection, whereas the six digits below merely name it: latitude
    // 48.123456789 becomes 48.12345679 here and 48.1235 in the name.
    const std::string definition =
        CPLString().Printf("+proj=laea +lat_0=%.10g +lon_0=%.10g +datum=WGS84 +units=m +no_defs", latitude,
                           dem::longitude_near(longitude, 0));
    if (OSRImportFromProj4(reference.get(), definition.c_str()) != OGRERR_NONE) {
        throw Failure("cannot make a projection centred on " + quoted(name) + ": " + reason());
    }
    // This name is what measure later reads back with OSRGetName as the frame's system.
    OSRSetProjCS(reference.get(), CPLString().Printf("Lambert azimuthal equal-area at %.6g, %.6g", latitude,
                                                     dem::longitude_near(longitude, 0)));
    return reference;
}

// Takes three points back to degrees: the place itself, one `step` along x and one along y, in the
// order dem::ground_scale is given them. A system or point that cannot be taken back gives nothing
// instead of throwing, so that distorted and measure can carry on without a scale.
std::optional<GroundScale> ground_scale(OGRSpatialReferenceH reference, double x, double y, double step)
{
    const SpatialReference geographic = gdal_support::geographic_of(reference);
    if (!geographic) {
        return std::nullopt;
    }
    const Transformation to_degrees(OCTNewCoordinateTransformation(reference, geographic.get()));
    if (!to_degrees) {
        return std::nullopt;
    }
    std::vector<dem::GroundPoint> points{{x, y}, {x + step, y}, {x, y + step}};
    if (!gdal_support::transform(to_degrees.get(), points)) {
        return std::nullopt;
    }
    const dem::Ellipsoid ellipsoid{OSRGetSemiMajor(reference, nullptr), OSRGetSemiMinor(reference, nullptr)};
    return dem::ground_scale(ellipsoid, points[0], points[1], points[2], step);
}

// Measures the ground scale with a step of one DEM pixel at the window's centre and four corners,
// and leaves the verdict on those five to dem::distorted.
bool distorted(OGRSpatialReferenceH reference, const GroundBox& window)
{
    const double step = window.width() / dem_size.width;
    std::vector<GroundScale> scales;
    for (const auto& [x, y] : {std::pair{(window.xmin + window.xmax) / 2, (window.ymin + window.ymax) / 2},
                               std::pair{window.xmin, window.ymin}, std::pair{window.xmax, window.ymin},
                               std::pair{window.xmin, window.ymax}, std::pair{window.xmax, window.ymax}}) {
        const std::optional<GroundScale> scale = ground_scale(reference, x, y, step);
        // One point without a scale settles it: the answer is false, and make_dem_frame then keeps
        // a projected input in its own system.
        if (!scale) {
            return false;  // no ground to measure it on
        }
        scales.push_back(*scale);
    }
    return dem::distorted(scales);
}

// Takes the box around the outline (`whole` is true), so that no part of the region falls outside
// the degrees. Without a transformation the result is an empty-handed GroundBox{};
// frame_reprojected comes here after distorted has already made the same transformation with
// success.
GroundBox geographic_region(const GroundBox& region, OGRSpatialReferenceH reference)
{
    const SpatialReference geographic = gdal_support::geographic_of(reference);
    const Transformation to_degrees(OCTNewCoordinateTransformation(reference, geographic.get()));
    return to_degrees ? projected_box(region, to_degrees.get(), true) : GroundBox{};
}

// The checks go from the least known to the most: a picture has pixels, a georeferenced input
// without a system has unnamed units, and a system has its own. A metre must be exactly 1.0; a
// unit of 0.3048 metres is told by its name. That name belongs to `reference` and must not be
// freed.
std::string ground_unit(const Input& input, OGRSpatialReferenceH reference)
{
    if (!input.georeferenced) {
        return " input pixels";
    }
    if (reference == nullptr) {
        return " units";
    }
    char* name = nullptr;
    const double metres = OSRGetLinearUnits(reference, &name);
    return metres == 1.0 ? " m" : std::string(" ") + (name != nullptr ? name : "units");
}

GroundBox asked_region(const Input& input, const std::optional<GroundBox>& window)
{
    // Without a window the region is the whole extent, which needs no test against itself.
    if (!window) {
        return input.extent;
    }
    // From here on a picture's window is in ground coordinates like any other, so it can be
    // compared with the extent; the numbers as typed are kept for the message.
    const GroundBox asked = input.georeferenced ? *window : dem::picture_ground(*window);
    // An overlap, however small, is enough, and the window is then returned uncut.
    if (intersection(asked, input.extent).empty()) {
        const GroundBox& given = *window;  // as the user wrote it
        throw Failure("the window " +
                      CPLString().Printf("%g %g %g %g", given.xmin, given.ymin, given.xmax, given.ymax) +
                      " lies outside the data of " + quoted(input.name) +
                      (input.georeferenced
                           ? CPLString().Printf(" (%g ... %g, %g ... %g)", input.extent.xmin, input.extent.xmax,
                                                input.extent.ymin, input.extent.ymax)
                           : CPLString().Printf(" (columns 0 ... %d, rows 0 ... %d)", input.columns, input.rows)));
    }
    return asked;
}

namespace {

// What the frame's pixels measure: its unit, and its ground scale where it
// is projected.
void measure(const Input& input, DemFrame& frame)
{
    // Set before the early return, so that a frame without a coordinate system still has a unit to
    // report; its name and ground scale stay empty.
    frame.ground_unit = ground_unit(input, frame.reference.get());
    if (!frame.reference) {
        return;
    }
    if (const char* name = OSRGetName(frame.reference.get()); name != nullptr) {
        frame.system = name;
    }
    const GroundBox& w = frame.window;
    // A system that is not projected gets no scale. The step is one DEM pixel, as in distorted.
    if (OSRIsProjected(frame.reference.get())) {
        frame.ground_scale = ground_scale(frame.reference.get(), (w.xmin + w.xmax) / 2, (w.ymin + w.ymax) / 2,
                                         w.width() / dem_size.width);
    }
}

// The frame's system and window for a region warped to a projection of its
// own; the transformation that takes the frame's coordinates back to the
// input's.
Transformation frame_reprojected(const Input& input, const GroundBox& region, bool geographic, bool whole, DemFrame& frame)
{
    // The degrees serve only to choose the projection. The window itself is projected further down
    // from `region` in the input's own coordinates, so the slack of a box drawn around the degrees
    // does not widen it.
    const GroundBox degrees = geographic ? region : geographic_region(region, input.reference.get());
    frame.reference = traditional(projection_for(degrees, input.name));
    // Both directions are made and checked together: `to_plan` places the window and ends here,
    // while `to_input` is returned for cells_under_window.
    const Transformation to_plan(OCTNewCoordinateTransformation(input.reference.get(), frame.reference.get()));
    Transformation to_input(OCTNewCoordinateTransformation(frame.reference.get(), input.reference.get()));
    if (!to_plan || !to_input) {
        throw Failure("cannot project " + quoted(input.name) + " to " + OSRGetName(frame.reference.get()) + ": " +
                      reason());
    }
    const GroundBox projected = projected_box(region, to_plan.get(), whole);
    frame.window = whole ? dem::covering_window(projected, dem_size) : dem::centred_window(projected, dem_size);
    // The product of the sides is finite only where both sides are, so one test catches infinite
    // and NaN coordinates alike.
    if (!whole && (frame.window.empty() || !std::isfinite(frame.window.width() * frame.window.height()))) {
        // A thin strip lies askew in the projection, with no box inside
        // its outline: it is framed whole.
        frame.window = dem::covering_window(projected_box(region, to_plan.get(), true), dem_size);
    }
    // Judges the window whichever way it was made, with `whole` or by the second attempt above;
    // there is no further fallback.
    if (frame.window.empty() || !std::isfinite(frame.window.width() * frame.window.height())) {
        throw Failure("cannot project the window of " + quoted(input.name) + " to " + OSRGetName(frame.reference.get()) +
                      " with square pixels; choose a part with --window");
    }
    return to_input;
}

// The input cells under the frame's window, whose corners `to_input` (null
// where the frame keeps the input's system) takes back to the input's.
dem::CellsUnder cells_under_window(const Input& input, const DemFrame& frame, OGRCoordinateTransformationH to_input,
                                   bool geographic)
{
    // The corners are transformed in place, so from here on they are in the input's coordinates in
    // either case.
    std::array<dem::GroundPoint, 4> corners = dem::corners_of(frame.window);
    if (to_input != nullptr && !gdal_support::transform(to_input, corners)) {
        throw Failure("cannot project the window back to " + quoted(input.name) + ": " + reason());
    }
    // The geotransform leads from columns and rows to ground coordinates; the corners need the way
    // back.
    const std::optional<dem::GeoTransform> to_cells = dem::inverse({input.geotransform});
    if (!to_cells) {
        throw Failure(quoted(input.name) + " has a geotransform that cannot be inverted");
    }
    // One place has several longitudes, 360 degrees apart, so a geographic input also hands on the
    // centre of its data. For data from 0 to 360 the centre is 180, and a place at -10 lies nearer
    // to it as 350.
    const std::optional<double> longitude_centre =
        geographic ? std::optional((input.extent.xmin + input.extent.xmax) / 2) : std::nullopt;
    return dem::cells_under_corners(corners, *to_cells, longitude_centre);
}

}  // namespace

// The steps depend on each other: the region decides whether to reproject, that gives the system
// and the window, the window gives the cells, and their count gives the averaging and enlargement.
DemFrame make_dem_frame(const Input& input, const std::optional<GroundBox>& window, bool whole)
{
    require_extent_in_area_of_use(input);
    const GroundBox region = asked_region(input, window);
    DemFrame frame{};
    // Stays null where the frame keeps the input's system, which cells_under_window takes as
    // corners that need no transformation.
    Transformation to_input;
    const bool geographic = input.reference && OSRIsGeographic(input.reference.get());
    // A geographic input is reprojected without measuring, a projected one only if distorted. The
    // test uses the centred window even with `whole`, so both framings of a region get the same
    // answer.
    frame.reprojected = geographic || (input.reference && OSRIsProjected(input.reference.get()) &&
                                      distorted(input.reference.get(), dem::centred_window(region, dem_size)));
    if (frame.reprojected) {
        to_input = frame_reprojected(input, region, geographic, whole, frame);
    } else {
        // A clone, so that the frame owns its system and does not depend on how long `input`
        // lives.
        if (input.reference) {
            frame.reference = SpatialReference(OSRClone(input.reference.get()));
        }
        frame.window = whole ? dem::covering_window(region, dem_size) : dem::centred_window(region, dem_size);
    }
    frame.cells = cells_under_window(input, frame, to_input.get(), geographic);
    frame.averaged = frame.cells.count > double(dem_size.bytes());
    // The counts are areas, so the square root gives the stretch along one side: with a quarter as
    // many cells as pixels it is sqrt(4) = 2. Equal counts are not averaged and give 1.
    frame.enlargement = frame.averaged ? 1.0 : std::sqrt(double(dem_size.bytes()) / frame.cells.count);
    measure(input, frame);
    return frame;
}

}  // namespace road
