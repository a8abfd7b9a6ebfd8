// The map's two passes over its tiles: the first finds the step, the scale
// and the outside that every tile shares, the second makes every tile and
// hands the map's rows to its writer; both on every core.
#include "map/io/passes.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "core/failure.hpp"
#include "core/vectors.hpp"
#include "core/platform.hpp"
#include "core/thread_pool.hpp"
#include "core/raw_file.hpp"
#include "map/band_gate.hpp"
#include "map/holes.hpp"
#include "map/io/enlarged_cells.hpp"
#include "map/io/shared_blocks.hpp"
#include "road/input.hpp"

namespace map::io {

namespace {

// Runs of tiles for `threads` threads: each row of tiles cut into as many
// runs of neighbours, which a thread makes left to right. A reader's
// blocks are its own, so a block that two neighbouring tiles share is
// decoded once where one thread makes both, and twice where two do.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<map::Tile>& tiles, std::size_t threads)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t first = 0; first < tiles.size();) {
        std::size_t last = first;
        while (last < tiles.size() && tiles[last].tile_row == tiles[first].tile_row) {
            ++last;
        }
        const std::size_t count = last - first;
        const std::size_t pieces = std::min(threads, count);
        for (std::size_t k = 0; k < pieces; ++k) {
            runs.emplace_back(first + count * k / pieces, first + count * (k + 1) / pieces);
        }
        first = last;
    }
    return runs;
}

// The box of map pixels read for a tile's ground: its ground's box and the
// fill's margin around it.
map::PixelBox window_of(const map::Tile& tile, map::MapKind kind)
{
    const map::PixelBox box = raster_with_ring(tile, kind);
    constexpr int margin = map::fill_margin;
    return {box.column - margin, box.row - margin, box.width + 2 * margin, box.height + 2 * margin};
}

// The threads to make tiles on: one a core this process may use. Each
// tile holds 40 to 60 MB while it is made, so the peak grows with the
// cores, not with the map; a cap of three tiles at once held fifteen cores
// within 300 MB but took 1.3 to 3.3 times the wall time there.
std::size_t thread_count()
{
    return std::max<std::size_t>(1, raster::platform::usable_processors());
}

// The windows that the readers read for `tiles`, in the map's order.
std::vector<map::PixelBox> windows_of(const std::vector<map::Tile>& tiles, map::MapKind kind)
{
    std::vector<map::PixelBox> windows;
    windows.reserve(tiles.size());
    for (const map::Tile& tile : tiles) {
        windows.push_back(window_of(tile, kind));
    }
    return windows;
}

// The input's blocks shared by a pass's readers, where the map keeps the
// input's cells and its blocks are of a size to keep; else null, and each
// reader decodes the blocks of its own windows.
std::unique_ptr<SharedBlocks> shared_blocks(const MapSource& source, const map::io::MapGrid& grid,
                                            const std::vector<map::Tile>& tiles)
{
    if (!grid.first_cell) {
        return nullptr;
    }
    const road::Input input = road::open_input(source.input, source.band, true, source.nodata);
    const GDALRasterBandH band = GDALGetRasterBand(input.file.get(), input.band);
    if (!SharedBlocks::fit(band)) {
        return nullptr;
    }
    return std::make_unique<SharedBlocks>(band, source.input, *grid.first_cell, windows_of(tiles, source.kind));
}

// Runs `work(reader, i)` for every tile i, run after run in the map's
// order, on every core, each thread with a reader of its own and the
// input's blocks decoded once for all of them; `done` hears of each
// finished tile, one at a time. The first failure stops the rest and is
// thrown.
void on_every_core(const MapSource& source, const map::io::MapGrid& grid, const std::vector<map::Tile>& tiles,
                   const std::function<void(map::io::MapReader&, std::size_t)>& work,
                   const std::function<void(std::size_t)>& done)
{
    const std::size_t threads = thread_count();
    const std::vector<std::pair<std::size_t, std::size_t>> runs = runs_of(tiles, threads);
    const std::unique_ptr<SharedBlocks> shared = shared_blocks(source, grid, tiles);
    const std::unique_ptr<SharedChunks> chunks =
        shared_chunks(source.input, source.band, source.nodata, grid, windows_of(tiles, source.kind));
    raster::ThreadPool pool(std::min(threads, runs.size()));
    pool.share_out(
        runs.size(),
        [&] { return map::io::MapReader(source.input, source.band, source.nodata, grid, shared.get(), chunks.get()); },
        [&](map::io::MapReader& reader, std::size_t run, const auto& finished) {
            for (std::size_t i = runs[run].first; i < runs[run].second; ++i) {
                work(reader, i);
                if (!finished(i)) {
                    return;
                }
            }
        },
        done);
}

}  // namespace

void on_every_core(const MapSource& source, const map::io::MapGrid& grid, const std::vector<map::Tile>& tiles,
                   const std::function<void(map::io::MapReader&, std::size_t)>& work)
{
    on_every_core(source, grid, tiles, work, [](std::size_t) {});
}

namespace {

// The tile's window read, and the part of it on the map.
std::pair<dem::Grid, map::PixelBox> window_read(map::io::MapReader& reader, const map::io::MapGrid& grid,
                                                const map::Tile& tile, map::MapKind kind)
{
    const map::PixelBox window = window_of(tile, kind);
    const int first_column = std::max(0, -window.column);
    const int first_row = std::max(0, -window.row);
    const map::PixelBox on_map{first_column, first_row,
                               std::min(window.width, grid.width - window.column) - first_column,
                               std::min(window.height, grid.height - window.row) - first_row};
    return {reader.read(window.column, window.row, window.width, window.height), on_map};
}

// The lowest and the highest of `values` (at least one, none NaN), in the
// lanes of the narrowest vectors every processor has: a loop of one
// comparison after another took a tenth of the first pass.
std::pair<double, double> range_of(const std::vector<double>& values)
{
    using Lanes = raster::Vector<double, 2>;
    constexpr std::size_t lanes = 2;
    Lanes low = Lanes{} + values[0];
    Lanes high = low;
    std::size_t i = 0;
    for (; i + lanes <= values.size(); i += lanes) {
        const Lanes v = raster::load_vector<Lanes>(&values[i]);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    double lowest = low[0];
    double highest = high[0];
    for (std::size_t k = 1; k < lanes; ++k) {
        lowest = std::min(lowest, low[k]);
        highest = std::max(highest, high[k]);
    }
    for (; i < values.size(); ++i) {
        lowest = std::min(lowest, values[i]);
        highest = std::max(highest, values[i]);
    }
    return {lowest, highest};
}

}  // namespace

std::optional<map::TileGround> ground_of_tile(map::io::MapReader& reader, const map::io::MapGrid& grid,
                                              const map::Tile& tile, map::MapKind kind, map::FilledVoids& filled)
{
    const auto [window, on_map] = window_read(reader, grid, tile, kind);
    return map::ground_of(window, map::fill_margin, on_map, filled);
}

std::optional<map::TileGround> ground_of_tile(map::io::MapReader& reader, const map::io::MapGrid& grid,
                                              const map::Tile& tile, map::MapKind kind,
                                              const std::optional<map::FilledVoids>& kept)
{
    const auto [window, on_map] = window_read(reader, grid, tile, kind);
    return kept ? map::ground_again(window, map::fill_margin, on_map, *kept)
                : map::ground_of(window, map::fill_margin, on_map);
}

map::PartPieces part_pieces(const std::optional<map::TileGround>& ground, const map::Tile& tile, map::MapKind kind)
{
    const map::PixelBox box = raster_with_ring(tile, kind);
    const auto line = [&](int y) {
        return ground->data.begin() + std::ptrdiff_t(std::size_t(tile.part.row - box.row + y) * std::size_t(box.width) +
                                                     std::size_t(tile.part.column - box.column));
    };
    const auto all_data = [&] {
        for (int y = 0; y < tile.part.height; ++y) {
            if (std::memchr(&*line(y), 0, std::size_t(tile.part.width)) != nullptr) {
                return false;
            }
        }
        return true;
    };
    if (ground && all_data()) {
        return {};  // as pieces_of finds a part all of data, without a copy of the part to look in
    }
    std::vector<std::uint8_t> data(map::part_bytes(tile), 0);
    for (int y = 0; ground && y < tile.part.height; ++y) {
        std::copy_n(line(y), tile.part.width, data.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(tile.part.width)));
    }
    return map::pieces_of(data, tile.part.width, tile.part.height);
}

void mark_outside(map::TileGround& ground, const map::PartPieces& pieces, const std::vector<std::uint8_t>& outside,
                  const map::Tile& tile, map::MapKind kind)
{
    if (pieces.labels.empty()) {
        return;  // all of the part holds data
    }
    const map::PixelBox box = raster_with_ring(tile, kind);
    const std::vector<std::uint8_t> pixels = map::outside_pixels(pieces, outside);
    for (int y = 0; y < tile.part.height; ++y) {
        std::copy_n(pixels.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(tile.part.width)), tile.part.width,
                    ground.outside.begin() + std::ptrdiff_t(std::size_t(tile.part.row - box.row + y) * std::size_t(box.width) +
                                                            std::size_t(tile.part.column - box.column)));
    }
}

// Enough of a tile's elevations for the spread that tells a void's mark
// from the ground, and few enough that the map's thousands of tiles keep
// only a few megabytes of them.
constexpr std::size_t sampled_elevations_a_tile = 1024;

Survey survey(const MapSource& source, const map::io::MapGrid& grid, const std::vector<map::Tile>& tiles,
              GroundSpill& spill, const std::function<void(double)>& progress)
{
    Survey found;
    std::size_t finished = 0;
    std::mutex lock;
    map::OutsideJoin join(tiles, grid.width, grid.height, source.beyond_parts);
    on_every_core(
        source, grid, tiles,
        [&](map::io::MapReader& reader, std::size_t i) {
            map::FilledVoids filled;
            const std::optional<map::TileGround> ground = ground_of_tile(reader, grid, tiles[i], source.kind, filled);
            const map::PartPieces pieces = part_pieces(ground, tiles[i], source.kind);
            if (spill.keeps_grounds()) {
                spill.keep(i, ground);
            } else {
                spill.keep(i, filled);
            }
            if (!ground) {
                const std::scoped_lock hold(lock);
                join.add(i, pieces);
                return;
            }
            const auto [lowest, highest] = range_of(ground->elevations.values);
            road::UndeclaredVoids voids;
            voids.add(ground->elevations.values, {lowest, highest}, sampled_elevations_a_tile);
            map::SlopeCounts counts;
            const map::Tile& tile = tiles[i];
            const map::PixelBox box = raster_with_ring(tile, source.kind);
            counts.add(ground->elevations.view(), ground->data,
                       {tile.part.column - box.column, tile.part.row - box.row, tile.part.width, tile.part.height});
            const std::scoped_lock hold(lock);
            join.add(i, pieces);
            found.lowest = std::min(found.lowest, lowest);
            found.highest = std::max(found.highest, highest);
            found.widest = std::max(found.widest, highest - lowest);
            found.slopes.add(counts);
            found.voids.add(voids);
            ++found.tiles_with_data;
        },
        [&](std::size_t) {
            if (progress) {
                progress(double(++finished) / double(tiles.size()));
            }
        });
    if (found.tiles_with_data == 0) {
        throw raster::Failure(raster::quoted(source.input) + " holds no data in the map; nothing was written");
    }
    found.step = map::common_step(found.widest);
    found.outside = join.outside();
    return found;
}

void write_map(const MapSource& source, const map::io::MapGrid& grid, const std::vector<map::Tile>& tiles,
               map::io::MapWriter& writer,
               const std::function<std::vector<std::uint8_t>(map::io::MapReader&, const map::Tile&)>& make,
               const std::function<void(double)>& progress)
{
    const std::vector<std::uint8_t> outside_row(std::size_t(grid.width), 0);
    writer.write_rows(0, 1, outside_row);
    map::BandGate gate(
        tiles,
        [&](const map::Tile& tile, std::span<const std::uint8_t> piece) {
            writer.write_piece(tile.part.column, tile.part.row, tile.part.width, tile.part.height, piece);
        },
        [&](int first_row, int rows) { writer.rows_whole(first_row, rows); });
    std::size_t finished = 0;
    on_every_core(
        source, grid, tiles,
        [&](map::io::MapReader& reader, std::size_t i) {
            try {
                if (gate.admit(i)) {
                    gate.place(i, make(reader, tiles[i]));
                }
            } catch (...) {
                gate.stop();
                throw;
            }
        },
        [&](std::size_t) {
            if (progress) {
                progress(double(++finished) / double(tiles.size()));
            }
        });
    writer.write_rows(grid.height - 1, 1, outside_row);
    // The tiles' heaps, free now, go back before the final file is made on
    // every core.
    raster::platform::hand_back_freed_memory();
}

}  // namespace map::io
