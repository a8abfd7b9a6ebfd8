#!/usr/bin/python3
"""How true to the ground raster_dem's DEMs are, beside GDAL's own tools.

Three cases, made from a DEM whose truth is known: the built-in terrain, or
any DEM given (a GeoTIFF, or a .npz of the sample-data kind with
'elevation', 'xmin', 'xmax', 'ymin', 'ymax').

  enlargement  a 7 x coarser copy, enlarged back to the DEM: the correlation
               of its relief with the truth's (raster_dem against gdalwarp
               -r bilinear, cubic, cubicspline and lanczos)
  voids        discs of radius 6 ... 45 pixels and a stripe without data:
               the relief's RMSE in and around them, in grey levels
               (raster_dem against gdal_fillnodata)
  outside      no data outside an ellipse: the relief's standard deviation
               there, in grey levels (calm is low), and the time of the
               whole run against the GDAL command-line road

Every DEM is stretched over the truth's range and shaded by relief with
the same answers; the voids and the outside are shaded at other scales too,
and the voids beside what a fill would score that knew the truth inside
them, blurred. Usage: bench/dem-fidelity.py [BUILD_DIR] [DEM]
(BUILD_DIR defaults to build/default). Needs python3-gdal and gdal-bin.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
WIDTH, HEIGHT = 735, 927
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
GIVEN = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
RELIEF = os.path.join(BUILD, "relief")
RASTER_DEM = os.path.join(BUILD, "tools", "raster_dem")
RASTER_TERRAIN = os.path.join(BUILD, "tools", "raster_terrain")


def run(*command, stdin=None):
    subprocess.run(command, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def write_tif(path, values, geotransform, wkt, nodata=None):
    out = gdal.GetDriverByName("GTiff").Create(path, values.shape[1], values.shape[0], 1, gdal.GDT_Float32)
    out.SetGeoTransform(geotransform)
    out.SetProjection(wkt)
    band = out.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(values.astype(np.float32))
    out = None


def read(path):
    dataset = gdal.Open(path)  # held while its band is read
    return dataset.GetRasterBand(1).ReadAsArray().astype(np.float64)


def relief_of(dem_bytes, scale):
    """relief's answer for a DEM of bytes, lit from the top."""
    dem_bytes.astype(np.uint8).tofile("shade-in.raw")
    run(RELIEF, stdin=f"shade-in.raw shade-out.raw b {scale}\n".encode())
    return np.fromfile("shade-out.raw", dtype=np.uint8).reshape(HEIGHT, WIDTH).astype(np.float64)


def stretched(values, low, high):
    return np.clip(np.rint((values - low) / (high - low) * 255), 0, 255)


def raster_dem(path, low, high, *options):
    run(RASTER_DEM, "--quiet", "--range", repr(low), repr(high), *options, path, "ours.raw")
    return np.fromfile("ours.raw", dtype=np.uint8).reshape(HEIGHT, WIDTH).astype(np.float64)


def blurred(values, sigma):
    """A Gaussian blur, the edges mirrored."""
    reach = int(3 * sigma)
    kernel = np.exp(-0.5 * (np.arange(-reach, reach + 1) / sigma) ** 2)
    kernel /= kernel.sum()
    padded = np.pad(values, reach, mode="reflect")
    padded = np.apply_along_axis(lambda line: np.convolve(line, kernel, "valid"), 0, padded)
    return np.apply_along_axis(lambda line: np.convolve(line, kernel, "valid"), 1, padded)


def leaving(dem, cells, low, high):
    """The share of the DEM's pixels (in %) whose byte leaves the bytes of
    the two by two cells around them, on a grid of cells 7 pixels wide
    aligned with the DEM, and by how many levels at most, away from the edge."""
    cell_bytes = stretched(cells, low, high)
    rows, columns = cell_bytes.shape
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    cx = np.floor((x + 0.5) / 7 - 0.5).astype(int)
    cy = np.floor((y + 0.5) / 7 - 0.5).astype(int)
    around = [cell_bytes[np.clip(cy + dy, 0, rows - 1), np.clip(cx + dx, 0, columns - 1)] for dy in (0, 1) for dx in (0, 1)]
    lowest, highest = np.min(around, axis=0), np.max(around, axis=0)
    beyond = np.maximum(lowest - dem, dem - highest)[7:-7, 7:-7]  # the frame's edge cells left out
    return 100 * float((beyond > 0).mean()), float(beyond.max())


def correlation(a, b):
    a, b = a[1:-1, 1:-1].ravel(), b[1:-1, 1:-1].ravel()
    return float(np.corrcoef(a, b)[0, 1])


def the_truth():
    """The truth on the DEM's grid: its elevations, its geotransform and CRS."""
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(32632)
    if GIVEN is None:
        run(RASTER_TERRAIN, "terrain.raw")
        values = np.fromfile("terrain.raw", dtype=np.uint8).reshape(HEIGHT, WIDTH) * 4.0 + 200
        return values, (500000, 30, 0, 5000000, 0, -30), utm.ExportToWkt(), "the built-in terrain"
    if GIVEN.endswith(".npz"):
        data = np.load(GIVEN)
        elevation = data["elevation"].astype(np.float64)
        rows, columns = elevation.shape
        top, bottom = max(data["ymin"], data["ymax"]), min(data["ymin"], data["ymax"])
        geographic = osr.SpatialReference()
        geographic.ImportFromEPSG(4326)
        write_tif("given.tif", elevation, (float(data["xmin"]), (data["xmax"] - data["xmin"]) / columns, 0, float(top), 0,
                                           -(top - bottom) / rows), geographic.ExportToWkt())
        source = "given.tif"
    else:
        source = GIVEN
    # raster_dem frames the data; GDAL's cubic from the whole resolution, on
    # that frame, is the truth.
    run(RASTER_DEM, "--quiet", source, "frame.raw")
    frame = gdal.Open("frame.raw")
    geotransform, wkt = frame.GetGeoTransform(), frame.GetProjection()
    frame = None
    left, top = geotransform[0], geotransform[3]
    right, bottom = left + WIDTH * geotransform[1], top + HEIGHT * geotransform[5]
    gdal.Warp("truth.tif", source, format="GTiff", outputType=gdal.GDT_Float64, width=WIDTH, height=HEIGHT,
              outputBounds=(left, bottom, right, top), dstSRS=wkt, resampleAlg="cubic")
    return read("truth.tif"), geotransform, wkt, os.path.basename(GIVEN)


def main():
    for program in (RELIEF, RASTER_DEM, RASTER_TERRAIN):
        if not os.access(program, os.X_OK):
            sys.exit(f"dem-fidelity: no {program}; build with libgdal-dev installed")
    work = tempfile.mkdtemp()
    os.chdir(work)
    truth, geotransform, wkt, name = the_truth()
    low, high = float(truth.min()), float(truth.max())
    left, top = geotransform[0], geotransform[3]
    right, bottom = left + WIDTH * geotransform[1], top + HEIGHT * geotransform[5]
    window = [repr(v) for v in (left, bottom, right, top)]
    write_tif("truth-grid.tif", truth, geotransform, wkt)
    # The relief a user would make of the truth: at the scale raster_dem
    # suggests for it.
    report = subprocess.run([RASTER_DEM, "truth-grid.tif", "scale.raw"], check=True, capture_output=True, text=True)
    scale = float(report.stdout.split("scale for relief: about ")[1].split(";")[0])
    true_relief = relief_of(stretched(truth, low, high), scale)
    print(f"{name}: truth {WIDTH} x {HEIGHT}, {low:.6g} ... {high:.6g}, relief b {scale}")

    # Enlargement: a 7 x coarser copy, enlarged back.
    gdal.Warp("coarse.tif", "truth-grid.tif", format="GTiff", xRes=7 * geotransform[1], yRes=-7 * geotransform[5],
              resampleAlg="average")
    ours_enlarged = raster_dem("coarse.tif", low, high, "--window", *window)
    figures = {"raster_dem": correlation(true_relief, relief_of(ours_enlarged, scale))}
    coarse_cells = read("coarse.tif")
    beyond = {"raster_dem": leaving(ours_enlarged, coarse_cells, low, high)}
    for method in ("bilinear", "cubic", "cubicspline", "lanczos"):
        gdal.Warp("back.tif", "coarse.tif", format="GTiff", outputType=gdal.GDT_Float64, width=WIDTH, height=HEIGHT,
                  outputBounds=(left, bottom, right, top), resampleAlg=method)
        back = stretched(read("back.tif"), low, high)
        figures["gdalwarp " + method] = correlation(true_relief, relief_of(back, scale))
        beyond["gdalwarp " + method] = leaving(back, coarse_cells, low, high)
    print("enlargement 7 x, relief correlation with the truth (higher is truer): " +
          ", ".join(f"{k} {v:.3f}" for k, v in figures.items()))
    print("  pixels beyond the range of the 2 x 2 cells around them (fewer is calmer): " +
          ", ".join(f"{k} {share:.1f} % (by up to {most:.0f})" for k, (share, most) in beyond.items()))

    # Voids: discs and a stripe without data.
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    void = np.zeros((HEIGHT, WIDTH), bool)
    for radius in (6, 9, 12, 16, 20, 25, 30, 36, 45):
        cx, cy = rng.integers(60, WIDTH - 60), rng.integers(60, HEIGHT - 60)
        void |= (x - cx) ** 2 + (y - cy) ** 2 < radius ** 2
    void |= (np.abs(x - y * 0.4 - 200) < 3) & (y > 150) & (y < 750)
    write_tif("voids.tif", np.where(void, -9999, truth), geotransform, wkt, nodata=-9999)
    around = void.copy()
    for _ in range(3):
        around[1:, :] |= around[:-1, :]
        around[:-1, :] |= around[1:, :]
        around[:, 1:] |= around[:, :-1]
        around[:, :-1] |= around[:, 1:]

    def void_rmse(dem, at_scale=scale, reference=true_relief):
        return float(np.sqrt(np.mean((relief_of(dem, at_scale) - reference)[around] ** 2)))

    ours_voids = raster_dem("voids.tif", low, high)
    run("gdal_fillnodata.py", "-q", "-md", "1000", "voids.tif", "filled.tif")
    theirs_voids = stretched(read("filled.tif"), low, high)
    print(f"voids ({void.sum()} pixels), relief RMSE in and around them (lower is truer): raster_dem "
          f"{void_rmse(ours_voids):.1f}, gdal_fillnodata {void_rmse(theirs_voids):.1f}")
    # What no fill from the ground around can know: the truth itself inside
    # the voids, blurred.
    print("  a fill that knew the truth in the voids, blurred by 2, 4, 8 pixels: " +
          ", ".join(f"{void_rmse(stretched(np.where(void, blurred(truth, sigma), truth), low, high)):.1f}"
                    for sigma in (2, 4, 8)))

    # Outside an ellipse.
    outside = ((x - WIDTH / 2) / (0.36 * WIDTH)) ** 2 + ((y - HEIGHT / 2) / (0.36 * HEIGHT)) ** 2 > 1
    write_tif("island.tif", np.where(outside, -9999, truth), geotransform, wkt, nodata=-9999)
    away = outside.copy()
    away[1:-1, 1:-1] &= outside[:-2, 1:-1] & outside[2:, 1:-1] & outside[1:-1, :-2] & outside[1:-1, 2:]
    start = time.perf_counter()
    ours_dem = raster_dem("island.tif", low, high)
    ours_time = time.perf_counter() - start
    start = time.perf_counter()
    run("gdalwarp", "-q", "-overwrite", "-te", *window, "-ts", str(WIDTH), str(HEIGHT), "-r", "average", "island.tif",
        "road.tif")
    run("gdal_fillnodata.py", "-q", "-md", "1000", "road.tif", "road-filled.tif")
    run("gdal_translate", "-q", "-ot", "Byte", "-scale", repr(low), repr(high), "0", "255", "-of", "ENVI",
        "road-filled.tif", "road.raw")
    road_time = time.perf_counter() - start
    theirs_dem = stretched(read("road-filled.tif"), low, high)
    print(f"outside an ellipse ({100 * outside.mean():.0f} % of the DEM), relief standard deviation there (lower is "
          f"calmer): raster_dem {relief_of(ours_dem, scale)[away].std():.1f}, gdal_fillnodata "
          f"{relief_of(theirs_dem, scale)[away].std():.1f}; whole run {ours_time:.2f} s, the GDAL road "
          f"{road_time:.2f} s")

    # Both figures grow with the relief's contrast, about in proportion.
    print("at other relief scales, voids and outside, raster_dem / gdal_fillnodata:")
    for other in (2, 4, 6, 8):
        reference = relief_of(stretched(truth, low, high), other)
        print(f"  b {other}: voids {void_rmse(ours_voids, other, reference):.1f} / "
              f"{void_rmse(theirs_voids, other, reference):.1f}, outside {relief_of(ours_dem, other)[away].std():.1f}"
              f" / {relief_of(theirs_dem, other)[away].std():.1f}")


if __name__ == "__main__":
    main()
