#!/usr/bin/python3
"""Whether a map finer than its cells shows them, and how true it stays.

    bench/map-enlargement.py [BUILD_DIR] [FACTOR]

Jacksboro (Debian's python-matplotlib-data) warped to UTM at 74.5 m (GDAL's
cubic, the truth), averaged FACTOR times (8 by default: 596 m cells) and
mapped by raster_map at 74.5 m again:

  dots         the relief's power at the cells' period (FACTOR pixels)
               against the mean of the periods beside it, along the rows
               and down the columns (an egg-crate of dots, one a cell, is a
               peak: goal <= 1.5)
  truth        the correlation of the map's relief with the map of the truth
               at the same scale, beside raster_dem's enlargement of the
               same cells (its DEM, of the truth's range, shaded by relief)
  time         of the map's run

Needs python3-gdal and gdal-bin.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
FACTOR = int(sys.argv[2]) if len(sys.argv) > 2 else 8
RASTER_MAP = os.path.join(BUILD, "tools", "raster_map")
RASTER_DEM = os.path.join(BUILD, "tools", "raster_dem")
RELIEF = os.path.join(BUILD, "relief")
SAMPLE = "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"
PIXEL = 74.5


def run(*command, stdin=None):
    return subprocess.run(command, check=True, input=stdin, capture_output=True).stdout.decode()


def read(path):
    dataset = gdal.Open(path)
    return dataset.GetRasterBand(1).ReadAsArray().astype(np.float64)


def the_truth():
    data = np.load(SAMPLE)
    elevation = data["elevation"].astype(np.float32)
    rows, columns = elevation.shape
    top, bottom = max(data["ymin"], data["ymax"]), min(data["ymin"], data["ymax"])
    geographic = osr.SpatialReference()
    geographic.ImportFromEPSG(4326)
    out = gdal.GetDriverByName("GTiff").Create("degrees.tif", columns, rows, 1, gdal.GDT_Float32)
    out.SetGeoTransform((float(data["xmin"]), (data["xmax"] - data["xmin"]) / columns, 0, float(top), 0,
                         -(top - bottom) / rows))
    out.SetProjection(geographic.ExportToWkt())
    out.GetRasterBand(1).WriteArray(elevation)
    out = None
    # A whole number of coarse cells, inside the data.
    gdal.Warp("utm.tif", "degrees.tif", dstSRS="EPSG:32616", xRes=PIXEL, yRes=PIXEL, resampleAlg="cubic",
              outputType=gdal.GDT_Float32, targetAlignedPixels=True)
    utm = gdal.Open("utm.tif")
    g = utm.GetGeoTransform()
    values = utm.GetRasterBand(1).ReadAsArray()
    utm = None
    inside = values[FACTOR * 2:-FACTOR * 2, FACTOR * 2:-FACTOR * 2]
    cells_down, cells_across = inside.shape[0] // FACTOR - 2, inside.shape[1] // FACTOR - 2
    left, top = g[0] + 3 * FACTOR * PIXEL, g[3] - 3 * FACTOR * PIXEL
    bounds = (left, top - cells_down * FACTOR * PIXEL, left + cells_across * FACTOR * PIXEL, top)
    gdal.Warp("truth.tif", "utm.tif", outputBounds=bounds, xRes=PIXEL, yRes=PIXEL, resampleAlg="near")
    gdal.Warp("cells.tif", "truth.tif", xRes=FACTOR * PIXEL, yRes=FACTOR * PIXEL, resampleAlg="average")
    return bounds


def dots(relief):
    """The power at the cells' period against its neighbours', rows and columns."""
    ratios = []
    for lines in (relief, relief.T):
        lines = lines - lines.mean(axis=1, keepdims=True)
        power = (np.abs(np.fft.rfft(lines * np.hanning(lines.shape[1]), axis=1)) ** 2).mean(axis=0)
        at = round(lines.shape[1] / FACTOR)
        beside = np.r_[power[at - 6:at - 2], power[at + 3:at + 7]].mean()
        ratios.append(power[at - 1:at + 2].max() / beside)
    return ratios


def correlation(a, b):
    return float(np.corrcoef(a.ravel(), b.ravel())[0, 1])


def main():
    work = tempfile.mkdtemp()
    os.chdir(work)
    bounds = the_truth()
    report = run(RASTER_MAP, "relief", "truth.tif", "truth-map.tif")
    scale = report.split("scale")[1].split()[0]
    start = time.perf_counter()
    run(RASTER_MAP, "relief", "cells.tif", "map.tif", "--pixel", str(PIXEL), "--scale", scale, "--quiet")
    seconds = time.perf_counter() - start
    truth_map, cells_map = read("truth-map.tif"), read("map.tif")
    rows = min(truth_map.shape[0], cells_map.shape[0])
    columns = min(truth_map.shape[1], cells_map.shape[1])
    truth_map, cells_map = truth_map[2:rows - 2, 2:columns - 2], cells_map[2:rows - 2, 2:columns - 2]
    truth = read("truth.tif")
    low, high = float(truth.min()), float(truth.max())
    run(RASTER_DEM, "--quiet", "--range", repr(low), repr(high), "--window", *[repr(v) for v in bounds], "cells.tif",
        "ours.raw")
    ours = np.fromfile("ours.raw", dtype=np.uint8).reshape(927, 735)
    # raster_dem frames the window with square pixels, past the data: the
    # truth on that frame, and both compared inside the data.
    frame = gdal.Open("ours.raw")
    g = frame.GetGeoTransform()
    frame = None
    gdal.Warp("truth-dem.tif", "truth.tif", width=735, height=927, dstNodata=np.nan, resampleAlg="average",
              outputBounds=(g[0], g[3] + 927 * g[5], g[0] + 735 * g[1], g[3]), outputType=gdal.GDT_Float64)
    true_elevations = read("truth-dem.tif")
    inside = np.isfinite(true_elevations)[1:-1, 1:-1]
    inside[:FACTOR, :] = inside[-FACTOR:, :] = inside[:, :FACTOR] = inside[:, -FACTOR:] = False
    true_dem = np.clip(np.rint((np.nan_to_num(true_elevations, nan=low) - low) / (high - low) * 255), 0, 255)
    reliefs = []
    for dem in (ours, true_dem.astype(np.uint8)):
        dem.tofile("in.raw")
        run(RELIEF, stdin=b"in.raw out.raw b 4\n")
        reliefs.append(np.fromfile("out.raw", dtype=np.uint8).reshape(927, 735)[1:-1, 1:-1][inside].astype(np.float64))
    across, down = dots(cells_map)
    print(f"jacksboro averaged {FACTOR} x to {FACTOR * PIXEL:g} m cells, mapped at {PIXEL} m "
          f"({cells_map.shape[1]} x {cells_map.shape[0]} pixels inside)")
    print(f"  dots: power at the cells' period against its neighbours' {across:.2f} along the rows, {down:.2f} down "
          f"the columns (the truth's map {dots(truth_map)[0]:.2f}, {dots(truth_map)[1]:.2f})")
    print(f"  relief correlation with the truth's: the map {correlation(cells_map, truth_map):.3f}, raster_dem's "
          f"enlargement of the same cells {correlation(reliefs[0], reliefs[1]):.3f}")
    print(f"  the map's run {seconds:.2f} s")


if __name__ == "__main__":
    main()
