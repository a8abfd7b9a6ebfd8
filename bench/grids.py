"""What the map benchmarks share: a Float32 GeoTIFF of a grid, GDAL's warp of
an input onto a map's grid, and the box of a grid's rows and columns that
all hold data."""
import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()


def write_grid(path, z, geotransform, epsg, nodata=None):
    ds = gdal.GetDriverByName("GTiff").Create(path, z.shape[1], z.shape[0], 1, gdal.GDT_Float32)
    ds.SetGeoTransform(geotransform)
    reference = osr.SpatialReference()
    reference.ImportFromEPSG(epsg)
    ds.SetProjection(reference.ExportToWkt())
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(z.astype(np.float32))
    ds = None
    return path


def full_box(ok):
    """The box of rows and columns all with data, shaved side by side."""
    r0, r1, c0, c1 = 0, ok.shape[0], 0, ok.shape[1]
    while not ok[r0:r1, c0:c1].all():
        box = ok[r0:r1, c0:c1]
        worst = int(np.argmin([box[0].mean(), box[-1].mean(), box[:, 0].mean(), box[:, -1].mean()]))
        r0, r1, c0, c1 = [(r0 + 1, r1, c0, c1), (r0, r1 - 1, c0, c1), (r0, r1, c0 + 1, c1), (r0, r1, c0, c1 - 1)][worst]
    return r0, r1, c0, c1


def warped(source, geotransform, shape, resampling):
    """The input on the map's UTM 16N grid and a pixel around it, by GDAL."""
    h, w = shape
    p = geotransform[1]
    x0, y1 = geotransform[0] - p, geotransform[3] + p
    ds = gdal.Warp("/vsimem/warped.tif", source, dstSRS="EPSG:32616", outputBounds=(x0, y1 - (h + 2) * p,
                   x0 + (w + 2) * p, y1), width=w + 2, height=h + 2, resampleAlg=resampling,
                   outputType=gdal.GDT_Float64)
    e = ds.ReadAsArray()
    ds = None
    return e
