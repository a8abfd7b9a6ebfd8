#!/usr/bin/python3
"""How seamless a relief map is, and how true to the elevations.

    bench/map-seams.py MAP DEM [--report FILE] [--step S] [--scale K] [--side b] [--light DEGREES]

MAP is raster_map's relief (one Byte band, 0 outside); DEM is its input. The
step (metres a level) and the scale come from the map's report (--report, the
tool's standard output), or are given. On the default road, whose report
gives the scale in grey levels for each per cent of slope and no step, the
step is the one that makes a level a per cent of slope: 3 pixels / 100, the
pixel from the report (or the map's grid). A light given as an azimuth
(--light, or "lit from N degrees" in the report) weighs the rows'
difference and the columns' by its cosine and sine, as the tool does.

Seams: the relief tiles meet between map columns 733 j and 733 j + 1 and
between rows 925 i and 925 i + 1. The mean absolute jump of the relief
across those edges, against the mean jump between neighbouring pixels
anywhere else, across columns and across rows apart (goal: <= 1.1 each).

Truth: the relief rule applied to the floating-point elevations on the map's
grid (g from the elevations divided by the step, times the scale, plus 128,
within 16 ... 255), correlated with the map over its pixels that are not 0
(goal: >= 0.98). Where the DEM is not on the map's grid it is warped to it,
bilinear.

Both are summed over bands of rows, so that memory stays small on any map.
"""
import argparse
import math
import re
import sys

import numpy
from osgeo import gdal, osr

gdal.UseExceptions()

TILE_COLUMNS = 733
TILE_ROWS = 925
BAND_ROWS = 512


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("map")
    parser.add_argument("dem")
    parser.add_argument("--report", help="raster_map's report on standard output, for the step and the scale")
    parser.add_argument("--step", type=float, help="metres a DEM level, common to every tile")
    parser.add_argument("--scale", type=float, help="relief's scale")
    parser.add_argument("--side", default="b", choices="trb", help="the side relief lights from (default b)")
    parser.add_argument("--light", type=float, help="the light's azimuth, degrees clockwise from the top")
    arguments = parser.parse_args()
    if arguments.report:
        read_report(arguments, open(arguments.report).read())
    if arguments.step is None or arguments.scale is None:
        sys.exit(f"map-seams: no step or scale for {arguments.map}: give --step and --scale, or --report")
    return arguments


NUMBER = r"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"


def read_report(arguments, text):
    """The step, the scale and the light from raster_map's report, where not given."""
    # The step as "N m a level", else the first number after "step"; the
    # scale as the first number after "scale".
    patterns = {"step": [NUMBER + r"\s*(?:m|metres|meters)\s+a\s+level", r"\nstep[^0-9+\-.]*" + NUMBER],
                "scale": [r"scale[^0-9+\-.]*" + NUMBER]}
    for name, tries in patterns.items():
        for pattern in tries:
            found = re.search(pattern, text, re.IGNORECASE)
            if found and getattr(arguments, name) is None:
                setattr(arguments, name, float(found.group(1)))
    pixel = re.search(r"^pixel\s+" + NUMBER, text, re.MULTILINE)
    if arguments.step is None and re.search(r"for each per cent of slope", text) and pixel:
        arguments.step = 3 * float(pixel.group(1)) / 100
    given = re.search(r"--light " + NUMBER, text) or re.search(r"lit from " + NUMBER + " degrees", text)
    side = re.search(r"side\W+([trb])\b", text, re.IGNORECASE)
    if given and arguments.light is None:
        arguments.light = float(given.group(1))
    elif side:
        arguments.side = side.group(1)


class Elevations:
    """The DEM's elevations on the map's grid, as float64, NaN without data."""

    def __init__(self, dem_path, map_dataset):
        self.dem = gdal.Open(dem_path)
        self.map = map_dataset
        self.width = map_dataset.RasterXSize
        self.height = map_dataset.RasterYSize
        self.map_transform = map_dataset.GetGeoTransform()
        dem_transform = self.dem.GetGeoTransform()
        same_system = osr.SpatialReference(wkt=self.dem.GetProjection()).IsSame(
            osr.SpatialReference(wkt=map_dataset.GetProjection()))
        column = (self.map_transform[0] - dem_transform[0]) / dem_transform[1]
        row = (self.map_transform[3] - dem_transform[3]) / dem_transform[5]
        self.offset = None
        if (same_system and math.isclose(dem_transform[1], self.map_transform[1], rel_tol=1e-9)
                and math.isclose(dem_transform[5], self.map_transform[5], rel_tol=1e-9)
                and abs(column - round(column)) < 1e-6 and abs(row - round(row)) < 1e-6):
            self.offset = (int(round(column)), int(round(row)))
        band = self.dem.GetRasterBand(1)
        self.nodata = band.GetNoDataValue()

    def rows(self, first, end):
        """Rows [first, end) of the map's grid, all its columns; NaN outside the DEM."""
        first_read, end_read = max(first, 0), min(end, self.height)
        block = numpy.full((end - first, self.width), numpy.nan)
        if first_read >= end_read:
            return block
        if self.offset is not None:
            values = self.read_aligned(first_read, end_read)
        else:
            values = self.warp(first_read, end_read)
        block[first_read - first:end_read - first] = values
        return block

    def read_aligned(self, first, end):
        column, row = self.offset
        band = self.dem.GetRasterBand(1)
        out = numpy.full((end - first, self.width), numpy.nan)
        x0, x1 = max(column, 0), min(column + self.width, band.XSize)
        y0, y1 = max(row + first, 0), min(row + end, band.YSize)
        if x0 < x1 and y0 < y1:
            values = band.ReadAsArray(x0, y0, x1 - x0, y1 - y0).astype(numpy.float64)
            if self.nodata is not None:
                values[values == self.nodata] = numpy.nan
            out[y0 - row - first:y1 - row - first, x0 - column:x1 - column] = values
        return out

    def warp(self, first, end):
        t = self.map_transform
        bounds = (t[0], t[3] + end * t[5], t[0] + self.width * t[1], t[3] + first * t[5])
        warped = gdal.Warp("", self.dem, format="MEM", outputBounds=bounds, width=self.width, height=end - first,
                           dstSRS=self.map.GetProjection(), resampleAlg="bilinear", outputType=gdal.GDT_Float64,
                           dstNodata=numpy.nan, multithread=True)
        return warped.GetRasterBand(1).ReadAsArray()


def differences(z, side):
    """The rule's difference for `side` on rows 1 ... n-2 of z (all columns,
    NaN where it takes a column past z's)."""
    g = numpy.full((z.shape[0] - 2, z.shape[1]), numpy.nan)
    if side == "r":
        columns = z[:-2] + z[1:-1] + z[2:]
        g[:, :-1] = columns[:, 1:] - columns[:, :-1]
    else:
        other = z[:-2] if side == "b" else z[2:]
        difference = z[1:-1] - other
        g[:, 1:-1] = difference[:, :-2] + difference[:, 1:-1] + difference[:, 2:]
    return g


def rule_relief(elevations, side, step, scale, light=None):
    """The relief rule on rows 1 ... n-2 of `elevations` (all columns, the
    outer two NaN): g from the elevations in levels, then the stretch; lit
    from `light` degrees where given, rather than from `side`."""
    z = elevations / step
    if light is None:
        g = differences(z, side)
    else:
        up, right = math.cos(math.radians(light)), math.sin(math.radians(light))
        g = abs(up) * differences(z, "b" if up >= 0 else "t") - right * differences(z, "r")
    return numpy.clip(g * scale + 128, 16, 255)


class Jumps:
    """Sums of the absolute differences of neighbouring pixels that are both
    in the map, across tile edges and elsewhere."""

    def __init__(self):
        self.sums = {key: 0.0 for key in ("columns seam", "columns inside", "rows seam", "rows inside")}
        self.counts = dict.fromkeys(self.sums, 0)

    def add(self, key, jumps, mask):
        self.sums[key] += float(jumps[mask].sum())
        self.counts[key] += int(mask.sum())

    def mean(self, key):
        return self.sums[key] / self.counts[key] if self.counts[key] else math.nan


def main():
    arguments = parse_arguments()
    map_dataset = gdal.Open(arguments.map)
    band = map_dataset.GetRasterBand(1)
    width, height = map_dataset.RasterXSize, map_dataset.RasterYSize
    elevations = Elevations(arguments.dem, map_dataset)
    jumps = Jumps()
    column_seam = numpy.zeros(width - 1, dtype=bool)
    column_seam[TILE_COLUMNS::TILE_COLUMNS] = True  # between 733 j and 733 j + 1
    sums = numpy.zeros(6)  # n, x, y, xx, yy, xy
    previous_row = None
    for first in range(0, height, BAND_ROWS):
        end = min(first + BAND_ROWS, height)
        relief = band.ReadAsArray(0, first, width, end - first).astype(numpy.float64)
        inside = relief != 0
        # Across columns.
        pair = inside[:, 1:] & inside[:, :-1]
        difference = numpy.abs(relief[:, 1:] - relief[:, :-1])
        jumps.add("columns seam", difference, pair & column_seam)
        jumps.add("columns inside", difference, pair & ~column_seam)
        # Across rows, the band's first row paired with the last of the band before.
        rows = relief if previous_row is None else numpy.vstack([previous_row, relief])
        row_of_first_pair = first if previous_row is None else first - 1
        rows_inside = rows != 0
        pair = rows_inside[1:] & rows_inside[:-1]
        difference = numpy.abs(rows[1:] - rows[:-1])
        upper_rows = numpy.arange(row_of_first_pair, row_of_first_pair + pair.shape[0])
        row_seam = ((upper_rows % TILE_ROWS == 0) & (upper_rows > 0))[:, None]
        jumps.add("rows seam", difference, pair & row_seam)
        jumps.add("rows inside", difference, pair & ~row_seam)
        previous_row = relief[-1:]
        # Against the rule on the elevations.
        truth = rule_relief(elevations.rows(first - 1, end + 1), arguments.side, arguments.step, arguments.scale,
                            arguments.light)
        valid = inside & numpy.isfinite(truth)
        x, y = relief[valid], truth[valid]
        sums += [x.size, x.sum(), y.sum(), (x * x).sum(), (y * y).sum(), (x * y).sum()]
    n, sx, sy, sxx, syy, sxy = sums
    correlation = (n * sxy - sx * sy) / math.sqrt((n * sxx - sx * sx) * (n * syy - sy * sy))
    light = f"side {arguments.side}" if arguments.light is None else f"light {arguments.light:g} degrees"
    print(f"map {width} x {height}, step {arguments.step:g} m a level, scale {arguments.scale:g}, {light}")
    worst = 0.0
    for direction in ("columns", "rows"):
        seam, inside = jumps.mean(f"{direction} seam"), jumps.mean(f"{direction} inside")
        ratio = seam / inside if inside else math.nan
        if not math.isnan(ratio):
            worst = max(worst, ratio)
        print(f"seams across {direction}: mean jump {seam:.3f} at {jumps.counts[direction + ' seam']} tile edges, "
              f"{inside:.3f} inside the tiles: {ratio:.3f} x (goal <= 1.1 x)")
    print(f"worst seam ratio {worst:.3f} x (goal <= 1.1 x)")
    print(f"correlation with the rule on the elevations: {correlation:.4f} over {int(n)} pixels (goal >= 0.98)")


if __name__ == "__main__":
    main()
