// The DEM's sidecars as GDAL itself makes them beside a raw raster of the
// DEM's size: the ENVI header with the georeferencing, and the mask of the
// outside of the data.
#include "road/dem_sidecars.hpp"

#include <cpl_vsi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/failure.hpp"
#include "dem/grid_walks.hpp"
#include "relief/dem_file.hpp"

namespace road {

using gdal_support::Dataset;
using gdal_support::reason;
using raster::Failure;
using relief::dem_size;

namespace {

// The bytes of the memory file `name`, none where GDAL made none, and its
// scratch `folder` gone.
std::string taken_memory_file(const std::string& name, const char* folder)
{
    vsi_l_offset length = 0;
    GByte* bytes = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
    std::string file(reinterpret_cast<const char*>(bytes), bytes != nullptr ? std::size_t(length) : 0);
    VSIRmdirRecursive(folder);
    return file;
}

// 255 where the DEM shows ground (data, or a void filled between data), 0
// outside the data: the pixels without data that reach the frame's edge,
// four-connected, as the fill tells the outside from the voids. Nothing
// where the DEM has no outside.
std::optional<std::vector<std::uint8_t>> ground_mask(const Elevations& elevations)
{
    if (elevations.holes.outside == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> mask = dem::reaching_the_edge(
        dem_size.width, dem_size.height, [&](std::size_t i) { return elevations.hole_pixels[i] != 0; });
    for (std::uint8_t& pixel : mask) {
        pixel = pixel != 0 ? 0 : 255;
    }
    return mask;
}

// The mask file that GDAL itself makes beside a raw raster of the DEM's size
// (its name and .msk), holding `mask`: GDAL then reads it as the DEM's mask,
// and as the relief's when it is copied beside the relief.
std::string gdal_mask_file(const std::vector<std::uint8_t>& mask)
{
    const std::string raw = "/vsimem/raster_dem_mask/dem.raw";
    bool written = false;
    {
        const Dataset envi(GDALCreate(GDALGetDriverByName("ENVI"), raw.c_str(), dem_size.width, dem_size.height, 1,
                                      GDT_Byte, nullptr));
        if (envi && GDALCreateDatasetMaskBand(envi.get(), GMF_PER_DATASET) == CE_None) {
            const GDALRasterBandH band = GDALGetMaskBand(GDALGetRasterBand(envi.get(), 1));
            written = GDALRasterIO(band, GF_Write, 0, 0, dem_size.width, dem_size.height,
                                   const_cast<std::uint8_t*>(mask.data()), dem_size.width, dem_size.height, GDT_Byte, 0,
                                   0) == CE_None;
        }
    }
    const std::string file = taken_memory_file(raw + ".msk", "/vsimem/raster_dem_mask");
    if (!written || file.empty()) {
        throw Failure("cannot make the mask of the DEM: " + reason());
    }
    return file;
}
}  // namespace

std::string envi_header(OGRSpatialReferenceH reference, const std::array<double, 6>& geotransform,
                        const std::string& output, raster::RasterSize size, GDALDataType type)
{
    // A scratch name of its own, in a folder of each call's (the map maker
    // makes headers on several threads): GDAL would take a backslash in
    // OUTPUT for a folder, and OUTPUT may end in .hdr.
    static std::atomic<unsigned> calls{0};
    const std::string folder = "/vsimem/raster_dem_header_" + std::to_string(calls++);
    const std::string raw = folder + "/dem.raw";
    const std::string header = folder + "/dem.hdr";
    {
        const Dataset envi(GDALCreate(GDALGetDriverByName("ENVI"), raw.c_str(), size.width, size.height, 1,
                                      type, nullptr));
        if (!envi) {
            throw Failure("cannot make the ENVI header: " + reason());
        }
        GDALSetGeoTransform(envi.get(), const_cast<double*>(geotransform.data()));
        if (reference != nullptr) {
            GDALSetSpatialRef(envi.get(), reference);
        }
    }
    std::string text = taken_memory_file(header, folder.c_str());
    if (text.empty()) {
        throw Failure("cannot make the ENVI header: " + reason());
    }
    if (reference != nullptr && text.find("coordinate system string") == std::string::npos) {
        throw Failure("cannot put the coordinate system " + std::string(OSRGetName(reference)) +
                      " in the ENVI header: " + reason());
    }
    // GDAL names its own scratch file in the description.
    if (const auto at = text.find(raw); at != std::string::npos) {
        text.replace(at, raw.size(), std::filesystem::path(output).filename().string());
    }
    return text;
}

std::vector<Sidecar> sidecars_of(const DemFrame& frame, const Elevations& elevations, const std::string& output,
                                 Destination& destination)
{
    if (destination.device) {
        return {};
    }
    std::vector<Sidecar> sidecars;
    sidecars.push_back(
        {"header", destination.header_name, envi_header(frame.reference.get(), elevations.geotransform, output, dem_size)});
    const std::optional<std::vector<std::uint8_t>> mask = ground_mask(elevations);
    sidecars.push_back({"mask", destination.mask_name, mask ? std::optional(gdal_mask_file(*mask)) : std::nullopt});
    destination.mask = mask.has_value();
    return sidecars;
}

}  // namespace road
