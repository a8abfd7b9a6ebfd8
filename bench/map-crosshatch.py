#!/usr/bin/python3
"""Whether a map finer than its cells shows them on flat ground.

    bench/map-crosshatch.py BUILD_DIR WORK_DIR [PIXEL ...]

Jacksboro (Debian's python-matplotlib-data: 3" cells in whole metres,
74.5 x 92.6 m, geographic) mapped by raster_map at each PIXEL (15 and 10 m by
default), beside relief's rule on GDAL's cubic, lanczos, cubic spline and
bilinear warps of the same input onto the map's grid, on the twelve
flattest 128 x 128 blocks of the map (by the rule on the cubic warp):

  period   the relief's power at the cells' period, across, down and along
           both diagonals (the input's cells projected onto the map), against
           its power around (1 is no peak; averaged over the blocks, Hann
           windows)
  dashes   the share of pixels whose grey differs by more than 8 from the
           mean of its four neighbours' (isolated bright or dark pixels)
  r        the correlation with each rule on slopes below 5 %, and overall

Then a true gentle ground, Jacksboro's shape at a tenth of its relief on
14.9 m pixels, given to raster_map as the means of its 5 x 5 blocks in whole
metres and as floats, mapped back at 15 m and set against the rule on the
truth. Crops of the first map and its rules, the contrast tripled, are left
in WORK_DIR as crop-PIXEL.png. Needs python3-gdal and python3-skimage.
"""
import os
import subprocess
import sys

import numpy as np
from osgeo import gdal, osr

from grids import full_box, warped, write_grid

gdal.UseExceptions()
TOOL = os.path.join(os.path.abspath(sys.argv[1]), "tools", "raster_map")
WORK = os.path.abspath(sys.argv[2])
PIXELS = [float(p) for p in sys.argv[3:]] or [15.0, 10.0]
JACKSBORO = "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"
RESAMPLINGS = ("cubic", "lanczos", "cubicspline", "bilinear")
BLOCK = 128


def raster_map(source, output, pixel, *options):
    out = subprocess.run([TOOL, "relief", source, output, "--pixel", str(pixel), *map(str, options)], check=True,
                         capture_output=True, text=True).stdout
    ds = gdal.Open(output)
    scale = float(out.split("\nscale")[1].split()[0])
    return ds.ReadAsArray().astype(float), ds.GetGeoTransform(), scale


def rule(e, pixel, scale):
    """relief's rule, side b, in per cent of slope, on the interior of e."""
    along = e[:, :-2] + e[:, 1:-1] + e[:, 2:]
    g = along[1:-1, :] - along[:-2, :]
    v = g * (100.0 / (3 * pixel)) * np.float64(np.float32(scale)) + 128.0
    return np.trunc(np.clip(v, 16.0, 255.0).astype(np.float32)).astype(np.uint8).astype(float)


def cell_frequencies(source, geotransform, y, x):
    """The input's columns and rows as frequencies on the map (cycles a
    pixel, down then across) at map pixel (y, x)."""
    ds = gdal.Open(source)
    g = ds.GetGeoTransform()
    on_map, of_input = osr.SpatialReference(), osr.SpatialReference(wkt=ds.GetProjection())
    on_map.ImportFromEPSG(32616)
    for reference in (on_map, of_input):
        reference.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_input = osr.CoordinateTransformation(on_map, of_input)

    def cell(px, py):
        lon, lat, _ = to_input.TransformPoint(geotransform[0] + px * geotransform[1], geotransform[3] + py * geotransform[5])
        return np.array([(lon - g[0]) / g[1], (lat - g[3]) / g[5]])

    step = 100
    at = cell(x, y)
    across, down = (cell(x + step, y) - at) / step, (cell(x, y + step) - at) / step
    return np.array([down[0], across[0]]), np.array([down[1], across[1]])


def flat_blocks(v, inside, count=12):
    found = []
    for y in range(8, v.shape[0] - BLOCK - 8, 16):
        for x in range(8, v.shape[1] - BLOCK - 8, 16):
            if inside[y - 8:y + BLOCK + 8, x - 8:x + BLOCK + 8].all():
                found.append((np.abs(v[y:y + BLOCK, x:x + BLOCK] - 128).mean(), y, x))
    blocks = []
    for _, y, x in sorted(found):
        if all(abs(y - b[0]) >= BLOCK or abs(x - b[1]) >= BLOCK for b in blocks):
            blocks.append((y, x))
        if len(blocks) == count:
            break
    return blocks


def period_peaks(v, blocks, frequencies):
    window = np.hanning(BLOCK)[:, None] * np.hanning(BLOCK)[None, :]
    power = 0
    for y, x in blocks:
        a = v[y:y + BLOCK, x:x + BLOCK]
        power = power + np.abs(np.fft.fft2((a - a.mean()) * window)) ** 2

    def around(fy, fx):
        iy, ix = int(round(fy)), int(round(fx))
        return sum(power[(iy + dy) % BLOCK, (ix + dx) % BLOCK] for dy in (-1, 0, 1) for dx in (-1, 0, 1))

    peaks = []
    for f in frequencies:
        fy, fx = f * BLOCK
        ring = [around(fy + r * np.sin(t), fx + r * np.cos(t)) for r in (4, 5, 6)
                for t in np.linspace(0, 2 * np.pi, 24, endpoint=False)]
        peaks.append(around(fy, fx) / np.mean(ring))
    return peaks


def dashes(v, blocks):
    share = []
    for y, x in blocks:
        a = v[y - 1:y + BLOCK + 1, x - 1:x + BLOCK + 1]
        mean4 = (a[:-2, 1:-1] + a[2:, 1:-1] + a[1:-1, :-2] + a[1:-1, 2:]) / 4
        share.append(np.mean(np.abs(a[1:-1, 1:-1] - mean4) > 8))
    return 100 * float(np.mean(share))


def on_jacksboro(pixel):
    m, g, scale = raster_map("degrees.tif", f"map-{pixel:g}.tif", pixel)
    inside = m > 0
    inside[0, :] = inside[-1, :] = inside[:, 0] = inside[:, -1] = False
    e = warped("degrees.tif", g, m.shape, "cubic")
    gy, gx = np.gradient(e[1:-1, 1:-1], g[1])
    gentle = inside & (100 * np.hypot(gx, gy) < 5)
    rules = {r: rule(warped("degrees.tif", g, m.shape, r), g[1], scale) for r in RESAMPLINGS}
    blocks = flat_blocks(rules["cubic"], inside)
    across, down = cell_frequencies("degrees.tif", g, m.shape[0] // 2, m.shape[1] // 2)
    frequencies = (across, down, across + down, across - down)
    print(f"\nJacksboro at --pixel {pixel:g} ({m.shape[1]} x {m.shape[0]}, scale {scale:g}, cells of "
          f"{1 / np.linalg.norm(across):.2f} x {1 / np.linalg.norm(down):.2f} px); on {len(blocks)} flat blocks, "
          f"mean |v - 128| {np.mean([np.abs(rules['cubic'][y:y + BLOCK, x:x + BLOCK] - 128).mean() for y, x in blocks]):.1f}")
    print("  period: across, down, diagonals; dashes %; r on slopes < 5 % against cubic, lanczos; overall")
    for name, v in [("the map", m)] + [(f"rule on {r}", rules[r]) for r in RESAMPLINGS]:
        peaks = " ".join(f"{p:5.2f}" for p in period_peaks(v, blocks, frequencies))
        line = f"  {name:<20} {peaks}   {dashes(v, blocks):5.2f} %"
        if name == "the map":
            r = [np.corrcoef(m[gentle], rules[k][gentle])[0, 1] for k in ("cubic", "lanczos")]
            r += [np.corrcoef(m[inside], rules[k][inside])[0, 1] for k in ("cubic", "lanczos")]
            line += f"   r {r[0]:.3f}, {r[1]:.3f}; {r[2]:.4f}, {r[3]:.4f}"
        print(line)
    return m, rules, blocks


def crops(pixel, m, rules, blocks):
    from skimage import io
    y, x = blocks[0]
    tiles = []
    for v in (m, rules["cubic"], rules["lanczos"]):
        crop = np.clip((v[y:y + BLOCK, x:x + BLOCK] - 128) * 3 + 128, 0, 255).astype(np.uint8)
        tiles += [np.kron(crop, np.ones((3, 3), np.uint8)), np.full((3 * BLOCK, 6), 255, np.uint8)]
    io.imsave(f"crop-{pixel:g}.png", np.hstack(tiles[:-1]), check_contrast=False)


def gentle_truth():
    """Jacksboro's shape at a tenth of its relief, on 14.9 m pixels (its UTM
    grid resampled to 12.3 m pixels and laid on 14.9 m ones, so that no
    period of its own cells lies at the map's cells')."""
    d = np.load(JACKSBORO)
    top = max(d["ymin"], d["ymax"])
    write_grid("degrees-float.tif", d["elevation"], [float(d["xmin"]), float(d["dx"]), 0, float(top), 0, -float(d["dy"])], 4326)
    fine = gdal.Warp("/vsimem/fine.tif", "degrees-float.tif", dstSRS="EPSG:32616", xRes=12.3, yRes=12.3,
                     resampleAlg="cubicspline", outputType=gdal.GDT_Float64, dstNodata=-9999)
    z, g = fine.ReadAsArray(), fine.GetGeoTransform()
    fine = None
    r0, r1, c0, c1 = full_box(z > -9999)
    z = 300 + (z[r0:r1, c0:c1] - z[r0:r1, c0:c1].mean()) / 10
    g = (g[0] + c0 * g[1], g[1], 0, g[3] + r0 * g[5], 0, g[5])
    h, w = (z.shape[0] // 5) * 5, (z.shape[1] // 5) * 5
    z = z[:h, :w]
    g = (g[0], 14.9, 0, g[3], 0, -14.9)
    write_grid("gentle-truth.tif", z, g, 32616)
    means = z.reshape(h // 5, 5, w // 5, 5).mean(axis=(1, 3))
    coarse = (g[0], 74.5, 0, g[3], 0, -74.5)
    write_grid("gentle-whole.tif", np.round(means), coarse, 32616)
    write_grid("gentle-float.tif", means, coarse, 32616)
    print("\na true gentle ground (slopes of a few per cent), given as 74.5 m cells, mapped at 15 m against the rule "
          "on the truth:\n  cells       period: across, down, diagonals   dashes   r: the map, GDAL's cubic, lanczos, "
          "cubic spline, bilinear")
    for cells in ("whole", "float"):
        m, mg, _ = raster_map(f"gentle-{cells}.tif", f"gentle-{cells}-map.tif", 15, "--scale", 20)
        inside = m > 0
        inside[:8] = inside[-8:] = False
        inside[:, :8] = inside[:, -8:] = False
        truth = rule(warped("gentle-truth.tif", mg, m.shape, "cubic"), mg[1], 20)
        blocks = [(y, x) for y in range(16, m.shape[0] - BLOCK - 16, BLOCK) for x in range(16, m.shape[1] - BLOCK - 16, BLOCK)
                  if inside[y - 2:y + BLOCK + 2, x - 2:x + BLOCK + 2].all()]
        across, down = cell_frequencies(f"gentle-{cells}.tif", mg, m.shape[0] // 2, m.shape[1] // 2)
        peaks = " ".join(f"{p:5.2f}" for p in period_peaks(m, blocks, (across, down, across + down, across - down)))
        r = [np.corrcoef(m[inside], truth[inside])[0, 1]]
        for resampling in RESAMPLINGS:
            other = rule(warped(f"gentle-{cells}.tif", mg, m.shape, resampling), mg[1], 20)
            r.append(np.corrcoef(other[inside], truth[inside])[0, 1])
        print(f"  {cells:<10}  {peaks}   {dashes(m, blocks):5.2f} %   " + ", ".join(f"{x:.4f}" for x in r))


def main():
    os.makedirs(WORK, exist_ok=True)
    os.chdir(WORK)
    d = np.load(JACKSBORO)
    top = max(d["ymin"], d["ymax"])
    write_grid("degrees.tif", d["elevation"], [float(d["xmin"]), float(d["dx"]), 0, float(top), 0, -float(d["dy"])], 4326)
    for pixel in PIXELS:
        crops(pixel, *on_jacksboro(pixel))
    gentle_truth()


if __name__ == "__main__":
    main()
