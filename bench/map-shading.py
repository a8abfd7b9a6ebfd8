#!/usr/bin/python3
"""How true the map's relief is to relief's rule on the elevations themselves.

For each map: the default road (the rule on the elevations, the scale in per
cent of slope), the byte road (--byte-tiles) and gdaldem hillshade -az 0 of
the same grid, each correlated with the rule computed here on the map's own
floating-point elevations (read back from the default road's kept tiles),
by region; the share of pixels at exactly 128 and the greys used. Then the
same --scale at two pixel sizes, and the anaglyph's left edge.

    bench/map-shading.py BUILD_DIR WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np
from osgeo import gdal

from grids import write_grid

gdal.UseExceptions()
BUILD, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
TOOL = os.path.join(BUILD, "tools", "raster_map")
JACKSBORO = "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"


def write(name, z, geotransform, epsg):
    write_grid(os.path.join(WORK, name), z, geotransform, epsg)
    return name


def run(*words):
    return subprocess.run([str(w) for w in words], check=True, capture_output=True, text=True, cwd=WORK).stdout


def fixtures():
    d = np.load(JACKSBORO)
    z = d["elevation"].astype(np.float32)
    geographic = write("jacksboro.tif", z, [float(d["xmin"]), float(d["dx"]), 0, float(d["ymin"]), 0,
                                             -float(d["dy"])], 4326)
    run("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:32616", "-tr", "74.5", "74.5", "-r", "cubic", "-ot", "Float32",
        geographic, "jacksboro-utm.tif")
    utm = gdal.Open(os.path.join(WORK, "jacksboro-utm.tif"))
    ground = utm.ReadAsArray().astype(np.float64)
    g = utm.GetGeoTransform()
    h, w = ground.shape
    # The same ground beside a copy raised 3000 m.
    write("raised.tif", np.hstack([ground, ground + 3000]), g, 32616)
    # A plain of +-25 m (Jacksboro's own texture, its trend taken away)
    # rising to 4200 m on the right, on 30 m pixels.
    fine = gdal.Warp("/vsimem/fine.tif", os.path.join(WORK, geographic), dstSRS="EPSG:32616", xRes=30, yRes=30, resampleAlg="cubic",
                     outputType=gdal.GDT_Float32)
    texture = fine.ReadAsArray().astype(np.float64)
    texture = texture[:900, :1000]
    texture = texture - texture.mean()
    plain = 25 * texture / np.abs(texture).max()
    ramp = np.linspace(0, 4200, 1000)[None, :] * np.ones((900, 1))
    mountains = ramp + 3 * texture
    coast = np.hstack([plain, mountains])
    write("coast.tif", coast, [500000, 30, 0, 4000000, 0, -30], 32616)
    return geographic


def rule(e, per_cent, scale):
    """relief's rule, side b, on the elevations e (2-D), interior only."""
    along = (e[:, :-2] + e[:, 1:-1]) + e[:, 2:]
    g = along[1:-1, :] - along[:-2, :]
    v = g * per_cent * np.float64(np.float32(scale)) + 128.0
    v = np.where(v > 255.0, 255.0, v)
    v = np.where(~(v >= 16.0), 16.0, v)
    return np.trunc(v.astype(np.float32)).astype(np.uint8)


def mosaic(map_path, tiles_dir, scale):
    """The rule on floats over the map's interior, tile by tile as each gives
    it, and the map's elevations."""
    m = gdal.Open(map_path)
    mg = m.GetGeoTransform()
    width, height = m.RasterXSize, m.RasterYSize
    ruled = np.zeros((height, width), np.uint8)
    floats = np.full((height, width), np.nan)
    pixel = mg[1]
    for name in sorted(os.listdir(tiles_dir)):
        if not name.endswith(".f64"):
            continue
        ds = gdal.Open(os.path.join(tiles_dir, name))
        t = ds.ReadAsArray().astype(np.float64)
        tg = ds.GetGeoTransform()
        column = int(round((tg[0] - mg[0]) / pixel))
        row = int(round((tg[3] - mg[3]) / mg[5]))
        th, tw = t.shape
        r = rule(t, 100.0 / (3.0 * pixel), scale)
        # the tile's interior, within the map's interior
        for y in range(1, th - 1):
            my = row + y
            if my < 1 or my >= height - 1:
                continue
            x0, x1 = max(1, column + 1), min(width - 1, column + tw - 1)
            if x1 <= x0:
                continue
            ruled[my, x0:x1] = r[y - 1, x0 - column - 1:x1 - column - 1]
        y0, y1 = max(0, row), min(height, row + th)
        x0, x1 = max(0, column), min(width, column + tw)
        block = t[y0 - row:y1 - row, x0 - column:x1 - column]
        target = floats[y0:y1, x0:x1]
        floats[y0:y1, x0:x1] = np.where(np.isnan(target), block, target)
    return ruled, floats, mg


def slope_per_cent(floats, pixel):
    gy, gx = np.gradient(floats, pixel)
    return 100 * np.hypot(gx, gy)


def gdaldem(floats, mg, name):
    path = os.path.join(WORK, name + "-floats.tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, floats.shape[1], floats.shape[0], 1, gdal.GDT_Float64)
    ds.SetGeoTransform(mg)
    ds.GetRasterBand(1).WriteArray(np.nan_to_num(floats))
    ds = None
    out = os.path.join(WORK, name + "-gdaldem.tif")
    run("gdaldem", "hillshade", "-q", "-az", "0", path, out)
    return gdal.Open(out).ReadAsArray().astype(np.float64)


def correlation(a, b, mask):
    a, b = a[mask].astype(np.float64), b[mask].astype(np.float64)
    if a.std() == 0 or b.std() == 0:
        return float("nan")
    return float(np.corrcoef(a, b)[0, 1])


def measure(name, input_name, regions_of, extra=()):
    tiles = os.path.join(WORK, name + "-tiles")
    float_map = os.path.join(WORK, name + "-map.tif")
    byte_map = os.path.join(WORK, name + "-bytes.tif")
    report = run(TOOL, "relief", input_name, float_map, "--tiles", tiles, *extra)
    scale = float(report.split("\nscale     ")[1].split()[0])
    byte_report = run(TOOL, "relief", input_name, byte_map, "--byte-tiles", *extra)
    step = float(byte_report.split("\nstep      ")[1].split()[0])
    byte_scale = float(byte_report.split("\nscale     ")[1].split()[0])
    ruled, floats, mg = mosaic(float_map, tiles, scale)
    shaded = gdal.Open(float_map).ReadAsArray()
    bytes_ = gdal.Open(byte_map).ReadAsArray()
    hill = gdaldem(floats, mg, name)
    interior = np.zeros(shaded.shape, bool)
    interior[2:-2, 2:-2] = True
    interior &= shaded != 0
    print(f"\n{name}: default road scale {scale:g} (per cent), byte road step {step:.3g}, scale {byte_scale:g}")
    print(f"  default road equals the rule on floats at {np.mean(shaded[interior] == ruled[interior]) * 100:.2f} % of pixels")
    for region, mask in regions_of(floats, mg[1]).items():
        m = interior & mask
        if m.sum() < 100:
            continue
        row = [region, f"{m.sum()}"]
        for label, image in (("default", shaded), ("bytes", bytes_), ("gdaldem", hill)):
            at_128 = np.mean(image[m] == 128) * 100 if label != "gdaldem" else float("nan")
            greys = len(np.unique(image[m]))
            row.append(f"{label} r={correlation(image, ruled, m):.3f} at128={at_128:.1f}% greys={greys}")
        print("  " + " | ".join(row))
        print(f"    the rule on floats itself: at128={np.mean(ruled[m] == 128) * 100:.1f}% greys={len(np.unique(ruled[m]))}")


def all_and_gentle(floats, pixel):
    slopes = slope_per_cent(floats, pixel)
    return {"all": np.ones(floats.shape, bool), "slopes < 5 %": slopes < 5}


def coast_regions(floats, pixel):
    width = floats.shape[1]
    plain = np.zeros(floats.shape, bool)
    plain[:, : width // 2 - 2] = True
    return {"all": np.ones(floats.shape, bool), "the plain": plain, "the mountains": ~plain}


def contrast(path):
    v = gdal.Open(path).ReadAsArray().astype(np.float64)
    v = v[2:-2, 2:-2]
    v = v[v != 0]
    return float(np.mean(np.abs(v - 128)))


def main():
    os.makedirs(WORK, exist_ok=True)
    geographic = fixtures()
    measure("jacksboro", geographic, all_and_gentle)
    measure("raised", "raised.tif", all_and_gentle)
    measure("coast", "coast.tif", coast_regions)
    measure("jacksboro-15", geographic, all_and_gentle, ("--pixel", "15"))

    print("\nthe same --scale at two pixel sizes (mean |v - 128|):")
    for scale in ("3", "6"):
        at = {}
        for pixel in ("74.5", "30"):
            for road in ((), ("--byte-tiles",)):
                out = os.path.join(WORK, f"contrast-{pixel}-{len(road)}.tif")
                run(TOOL, "relief", geographic, out, "--pixel", pixel, "--scale", scale, "--quiet", *road)
                at[(pixel, bool(road))] = contrast(out)
        for road in (False, True):
            a, b = at[("74.5", road)], at[("30", road)]
            label = "byte road" if road else "default road"
            print(f"  --scale {scale} {label}: 74.5 m {a:.2f}, 30 m {b:.2f}: {abs(a - b) / max(a, b) * 100:.1f} % apart")

    print("\nthe anaglyph's edges (alpha from the colour table's index 0):")
    for pixel in ("74.5", "15"):
        out = os.path.join(WORK, f"anaglyph-{pixel}.tif")
        report = run(TOOL, "anaglyph", geographic, out, "--pixel", pixel)
        depth = report.split("\ndepth     ")[1].split("\n")[0]
        a = gdal.Open(out).ReadAsArray()
        rows = a[5:-5]
        print(f"  --pixel {pixel}: {a.shape[1]} px wide, depth {depth}")
        for c in range(0, 24, 4):
            column = rows[:, c]
            print(f"    column {c:2}: {np.mean(column != 0) * 100:5.1f} % opaque")


main()
