/*
 * Builds a one-band dataset in GDAL's memory driver and has the wanted driver copy it to a file.
 * Both public writers take this one road and differ in whether they pass a placement and creation
 * options. Copying also serves formats such as PNG, whose drivers cannot create an empty file to
 * fill.
 */
#include "tests/support/gdal_fixtures.hpp"

#include <cpl_error.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <utility>

namespace gdal_fixtures {
namespace {

void write(const std::filesystem::path& path, const char* driver, GDALDataType type, const Grid& grid,
           const Placement* placement, std::vector<const char*> creation)
{
    GDALAllRegister();
    const GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", grid.columns, grid.rows, 1, type, nullptr);
    ASSERT_NE(memory, nullptr);
    const GDALRasterBandH band = GDALGetRasterBand(memory, 1);
    // The values are handed over as doubles and GDAL converts them to the band's type. The buffer
    // is only read, which is why the const_cast does no harm.
    ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, grid.columns, grid.rows, const_cast<double*>(grid.values.data()),
                           grid.columns, grid.rows, GDT_Float64, 0, 0),
              CE_None);
    if (placement) {
        GDALSetGeoTransform(memory, const_cast<double*>(placement->geotransform.data()));
        if (placement->epsg != 0) {
            const OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
            OSRImportFromEPSG(reference, placement->epsg);
            GDALSetSpatialRef(memory, reference);
            OSRDestroySpatialReference(reference);
        }
        if (placement->nodata) {
            GDALSetRasterNoDataValue(band, *placement->nodata);
        }
    }
    // GDAL reads the options up to a null pointer, so even an empty list needs this entry.
    creation.push_back(nullptr);
    const GDALDatasetH file = GDALCreateCopy(GDALGetDriverByName(driver), path.string().c_str(), memory, FALSE,
                                             const_cast<char**>(creation.data()), nullptr, nullptr);
    ASSERT_NE(file, nullptr) << CPLGetLastErrorMsg();
    // Closing writes out what GDAL still holds back, so the file is complete only from here on.
    GDALClose(file);
    GDALClose(memory);
}

}  // namespace

void write_grid(const std::filesystem::path& path, const char* driver, GDALDataType type, const Grid& grid,
                const Placement& placement, std::vector<const char*> creation)
{
    write(path, driver, type, grid, &placement, std::move(creation));
}

void write_picture(const std::filesystem::path& path, const char* driver, GDALDataType type, const Grid& grid)
{
    write(path, driver, type, grid, nullptr, {});
}

}  // namespace gdal_fixtures
