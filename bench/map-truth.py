#!/usr/bin/python3
"""The map's relief against relief's rule computed here from the input alone.

map-shading.py checks the map against the rule on the map's own kept
elevations; this one never reads them. Where the map keeps the input's
grid, the rule is computed on the input's cells themselves; where the map
warps or enlarges, on GDAL's warp of the input onto the map's grid (cubic,
cubic spline and lanczos, to show how far the resamplers differ among
themselves). Then the same --scale at 74.5 m and 30 m, the light from 315
degrees against gdaldem's, and the anaglyph's edges on all four sides.

    bench/map-truth.py BUILD_DIR WORK_DIR
"""
import os
import re
import subprocess
import sys

import numpy as np
from osgeo import gdal

from grids import full_box, warped, write_grid

gdal.UseExceptions()
TOOL = os.path.join(os.path.abspath(sys.argv[1]), "tools", "raster_map")
WORK = os.path.abspath(sys.argv[2])
JACKSBORO = "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"


def raster_map(*words):
    return subprocess.run([TOOL, *map(str, words)], check=True, capture_output=True, text=True).stdout


def read(name):
    ds = gdal.Open(name)
    return ds.ReadAsArray(), ds.GetGeoTransform()


def fixtures():
    """Jacksboro (its UTM grid without the warp's empty corners), beside a
    copy raised 3000 m, and a plain of +-25 m of its texture beside a ramp
    to 4200 m on 30 m pixels."""
    d = np.load(JACKSBORO)
    write_grid("jacksboro.tif", d["elevation"], [float(d["xmin"]), float(d["dx"]), 0, float(d["ymin"]), 0, -float(d["dy"])],
          4326)
    warped = gdal.Warp("/vsimem/utm.tif", "jacksboro.tif", dstSRS="EPSG:32616", xRes=74.5, yRes=74.5,
                       resampleAlg="cubic", outputType=gdal.GDT_Float32, dstNodata=-9999)
    z = warped.ReadAsArray().astype(np.float64)
    g = warped.GetGeoTransform()
    warped = None
    r0, r1, c0, c1 = full_box(z > -9999)
    z = z[r0:r1, c0:c1]
    g = (g[0] + c0 * g[1], g[1], 0, g[3] + r0 * g[5], 0, g[5])
    write_grid("alone.tif", z, g, 32616)
    write_grid("raised.tif", np.hstack([z, z + 3000]), g, 32616)
    warped = gdal.Warp("/vsimem/fine.tif", "alone.tif", xRes=30, yRes=30, resampleAlg="cubic",
                       outputType=gdal.GDT_Float32)
    texture = warped.ReadAsArray().astype(np.float64)[20:820, 20:920]
    warped = None
    texture -= texture.mean()
    plain = 25 * texture / np.abs(texture).max()
    mountains = np.linspace(0, 4200, texture.shape[1])[None, :] + 3 * texture
    write_grid("coast.tif", np.hstack([plain, mountains]), [500000, 30, 0, 4000000, 0, -30], 32616)


def rule(e, pixel, scale):
    """relief's rule, side b, in per cent of slope, on the interior of e."""
    along = e[:, :-2] + e[:, 1:-1] + e[:, 2:]
    g = along[1:-1, :] - along[:-2, :]
    v = g * (100.0 / (3 * pixel)) * np.float64(np.float32(scale)) + 128.0
    return np.trunc(np.clip(v, 16.0, 255.0).astype(np.float32)).astype(np.uint8)


def ground_on_map(source, geotransform, shape, resampling):
    """The input on the map's grid and a pixel around it: its own cells
    where the map keeps its grid, else GDAL's warp."""
    ds = gdal.Open(source)
    g = ds.GetGeoTransform()
    h, w = shape
    if ds.GetProjection() and abs(g[1] - geotransform[1]) < 1e-9 and resampling is None:
        x = int(round((geotransform[0] - g[0]) / g[1]))
        y = int(round((geotransform[3] - g[3]) / g[5]))
        return np.pad(ds.ReadAsArray().astype(np.float64), 1, mode="edge")[y:y + h + 2, x:x + w + 2]
    return warped(source, geotransform, shape, resampling)


def compare(label, source, options, regions_of, resamplings=(None,)):
    out = raster_map("relief", source, "map.tif", *options)
    m, geotransform = read("map.tif")
    scale = float(re.search(r"\nscale\s+(-?[0-9.]+)", out).group(1))
    print(f"\n{label}: {m.shape[1]} x {m.shape[0]} px of {geotransform[1]:g} m, scale {scale:g}")
    shaded = m > 0
    shaded[0, :] = shaded[-1, :] = shaded[:, 0] = shaded[:, -1] = False
    for resampling in resamplings:
        e = ground_on_map(source, geotransform, m.shape, resampling)
        v = rule(e, geotransform[1], scale)
        gy, gx = np.gradient(e[1:-1, 1:-1], geotransform[1])
        slopes = 100 * np.hypot(gx, gy)
        for region, mask in regions_of(m.shape, slopes):
            w = shaded & mask
            a, b = m[w].astype(float), v[w].astype(float)
            print(f"  {resampling or 'its cells':>11} {region:<14} r {np.corrcoef(a, b)[0, 1]:.4f}  at 128: map "
                  f"{np.mean(a == 128) * 100:.1f} %, rule {np.mean(b == 128) * 100:.1f} %  greys: map "
                  f"{len(np.unique(a))}, rule {len(np.unique(b))}  equal {np.mean(a == b) * 100:.1f} %")


def all_and_gentle(shape, slopes):
    return [("all", np.ones(shape, bool)), ("slopes < 5 %", slopes < 5)]


def two_halves(names):
    def regions(shape, slopes):
        left = np.zeros(shape, bool)
        left[:, :shape[1] // 2] = True
        return [("all", np.ones(shape, bool)), (names[0], left), (names[1], ~left), (names[0] + " < 5 %", left & (slopes < 5))]
    return regions


def enlargement_against_truth(k=5):
    """Jacksboro averaged to cells k times coarser and mapped back at 74.5 m,
    against the rule on the true 74.5 m ground (warped onto the map's grid,
    which lies a fraction of a pixel off the cells'), beside GDAL's own
    enlargements of the same cells."""
    z, g = read("alone.tif")
    h, w = (z.shape[0] // k) * k, (z.shape[1] // k) * k
    write_grid("coarse.tif", z[:h, :w].reshape(h // k, k, w // k, k).mean(axis=(1, 3)), (g[0], g[1] * k, 0, g[3], 0, g[5] * k),
          32616)
    write_grid("true.tif", z[:h, :w], g, 32616, nodata=-9999)
    raster_map("relief", "coarse.tif", "enlarged.tif", "--pixel", g[1], "--scale", 3)
    m, mg = read("enlarged.tif")
    e = ground_on_map("true.tif", mg, m.shape, "cubic")
    known = np.isfinite(e) & (e > -9999)
    v = rule(np.where(known, e, 0), mg[1], 3)
    inside = (m > 0) & known[1:-1, 1:-1] & known[:-2, 1:-1] & known[2:, 1:-1] & known[1:-1, :-2] & known[1:-1, 2:]
    gy, gx = np.gradient(np.where(known, e, 0)[1:-1, 1:-1], mg[1])
    gentle = inside & (100 * np.hypot(gx, gy) < 5)

    def r(a, where):
        return np.corrcoef(a[where].astype(float), v[where].astype(float))[0, 1]

    print(f"  the map's: r {r(m, inside):.3f}, slopes < 5 % {r(m, gentle):.3f}")
    for resampling in ("cubic", "lanczos", "cubicspline", "bilinear"):
        other = rule(ground_on_map("coarse.tif", mg, m.shape, resampling), mg[1], 3)
        print(f"  GDAL's {resampling}: r {r(other, inside):.3f}, slopes < 5 % {r(other, gentle):.3f}")


def contrast(pixel, scale):
    raster_map("relief", "alone.tif", "contrast.tif", "--pixel", pixel, "--scale", scale)
    v = read("contrast.tif")[0][1:-1, 1:-1]
    return float(np.abs(v[v > 0].astype(float) - 128).mean())


def light_from_azimuth():
    raster_map("relief", "alone.tif", "lit.tif", "--light", 315)
    m = read("lit.tif")[0].astype(float)
    for azimuth in (315, 135, 0):
        subprocess.run(["gdaldem", "hillshade", "-q", "-az", str(azimuth), "alone.tif", "hill.tif"], check=True)
        h = read("hill.tif")[0].astype(float)
        w = (m > 0) & (h > 0)
        print(f"  --light 315 against gdaldem -az {azimuth}: r {np.corrcoef(m[w], h[w])[0, 1]:.3f}")


def anaglyph_edges(source, options):
    out = raster_map("anaglyph", source, "anaglyph.png", *options)
    depth = re.search(r"\ndepth\s+(.*)", out).group(1)
    ds = gdal.Translate("/vsimem/rgba.tif", "anaglyph.png", options="-expand rgba")
    red, green, _, alpha = ds.ReadAsArray().astype(int)
    ds = None
    h, w = alpha.shape
    opaque = alpha == 255
    rows = range(1, h - 1)
    first = [int(np.argmax(opaque[y])) for y in rows]
    last = [w - 1 - int(np.argmax(opaque[y, ::-1])) for y in rows]
    top = [int(np.argmax(opaque[:, x])) for x in range(60, w - 60)]
    bottom = [h - 1 - int(np.argmax(opaque[::-1, x])) for x in range(60, w - 60)]

    def flat(channel, columns):
        seg, op = channel[1:-1, columns], opaque[1:-1, columns]
        return float(((seg[:, 1:] == seg[:, :-1]) & op[:, 1:] & op[:, :-1]).sum() / max(1, (op[:, 1:] & op[:, :-1]).sum()))

    edge_l = slice(max(first), max(first) + 30)
    edge_r = slice(min(last) - 30, min(last) + 1)
    middle = slice(w // 2 - 15, w // 2 + 15)
    print(f"  {source} {' '.join(map(str, options))}: {w} x {h}, depth {depth}")
    print(f"    opaque from column {min(first)}-{max(first)} to {min(last)}-{max(last)}, rows {min(top)}-{max(top)} to "
          f"{min(bottom)}-{max(bottom)}")
    for name, channel in (("red", red), ("green", green)):
        print(f"    {name}: equal neighbours along rows, left edge {flat(channel, edge_l):.3f}, middle "
              f"{flat(channel, middle):.3f}, right edge {flat(channel, edge_r):.3f}")


def main():
    os.makedirs(WORK, exist_ok=True)
    os.chdir(WORK)
    fixtures()
    compare("Jacksboro alone", "alone.tif", [], all_and_gentle)
    compare("Jacksboro, the geographic input the map warps itself", "jacksboro.tif", [], all_and_gentle, ("cubic",))
    compare("beside a copy raised 3000 m", "raised.tif", [], two_halves(("the lower", "the raised")))
    compare("a +-25 m plain rising to 4200 m", "coast.tif", [], two_halves(("the plain", "the mountains")))
    compare("Jacksboro at --pixel 15", "alone.tif", ["--pixel", 15], all_and_gentle, ("cubic", "cubicspline", "lanczos"))
    print("\nJacksboro averaged to 372.5 m cells, mapped at 74.5 m, against the true 74.5 m relief:")
    enlargement_against_truth()
    print("\nthe same --scale at 74.5 m and 30 m, mean |v - 128|:")
    for scale in (3, 6):
        coarse, fine = contrast(74.5, scale), contrast(30, scale)
        print(f"  --scale {scale}: {coarse:.2f} and {fine:.2f}, {100 * abs(coarse - fine) / max(coarse, fine):.1f} % apart")
    print("\nthe light:")
    light_from_azimuth()
    print("\nthe anaglyph's edges:")
    z = read("alone.tif")[0]
    g = gdal.Open("alone.tif").GetGeoTransform()
    write_grid("high-edges.tif", np.hstack([z, z[:, ::-1]]), g, 32616)  # its higher west side at both sides
    for source, options in (("alone.tif", []), ("alone.tif", ["--pixel", 15]), ("high-edges.tif", []),
                            ("high-edges.tif", ["--depth", 100])):
        anaglyph_edges(source, options)


if __name__ == "__main__":
    main()
