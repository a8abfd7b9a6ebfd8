#include "dem/terrain.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform.hpp"
#include "core/thread_pool.hpp"

namespace dem {

namespace {

constexpr std::uint32_t seed = 20261222;

std::uint32_t hash(std::int32_t x, std::int32_t y, std::uint32_t octave)
{
    std::uint32_t h = seed ^ (static_cast<std::uint32_t>(x) * 0x9E3779B1U) ^
                      (static_cast<std::uint32_t>(y) * 0x85EBCA77U) ^ (octave * 0xC2B2AE3DU);
    h ^= h >> 15;
    h *= 0x2C1B3C6DU;
    h ^= h >> 12;
    h *= 0x297A2D39U;
    h ^= h >> 15;
    return h;
}

// Twelve gradient directions of equal length: gradient noise built on them
// has no preferred axis, unlike value noise, whose lattice shows.
constexpr double gradients[12][2] = {{1, 0},           {0.8660254, 0.5},  {0.5, 0.8660254},
                                     {0, 1},           {-0.5, 0.8660254}, {-0.8660254, 0.5},
                                     {-1, 0},          {-0.8660254, -0.5}, {-0.5, -0.8660254},
                                     {0, -1},          {0.5, -0.8660254}, {0.8660254, -0.5}};

double fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

// One octave of gradient noise in about -1 ... 1. Neighbouring cells mostly
// fall in one square of the octave's lattice, so the gradients at the last
// square's corners are kept rather than hashed again for each cell.
class Octave {
public:
    explicit Octave(std::uint32_t octave) : octave_(octave) {}

    double noise(double x, double y)
    {
        const std::int32_t x0 = floor_of(x);
        const std::int32_t y0 = floor_of(y);
        const auto fx = static_cast<double>(x0);
        const auto fy = static_cast<double>(y0);
        if (!known_ || x0 != x0_ || y0 != y0_) {
            for (int corner = 0; corner < 4; ++corner) {
                const double* gradient = gradients[hash(x0 + corner % 2, y0 + corner / 2, octave_) % 12];
                gradient_[corner] = {gradient[0], gradient[1]};
            }
            x0_ = x0;
            y0_ = y0;
            known_ = true;
        }
        const double dx = x - fx;
        const double dy = y - fy;
        const double u = fade(dx);
        const double v = fade(dy);
        const double top_left = at(0, dx, dy);
        const double bottom_left = at(2, dx, dy - 1.0);
        const double top = top_left + u * (at(1, dx - 1.0, dy) - top_left);
        const double bottom = bottom_left + u * (at(3, dx - 1.0, dy - 1.0) - bottom_left);
        return 1.4 * (top + v * (bottom - top));
    }

private:
    // The whole number at or below `x`, which is well within the type's
    // range here: the truncation, one less below a negative fraction. It
    // differs from std::floor only in the sign of a zero, which no sum or
    // product here can tell apart, and costs a third of it without SSE4.
    static std::int32_t floor_of(double x)
    {
        const auto truncated = static_cast<std::int32_t>(x);
        return truncated - static_cast<std::int32_t>(static_cast<double>(truncated) > x);
    }

    [[nodiscard]] double at(int corner, double dx, double dy) const
    {
        return gradient_[corner][0] * dx + gradient_[corner][1] * dy;
    }

    std::uint32_t octave_;
    bool known_ = false;
    std::int32_t x0_ = 0;
    std::int32_t y0_ = 0;
    std::array<std::array<double, 2>, 4> gradient_{};
};

// The octaves first, first + 1, ... of one noise.
template <std::size_t count>
std::array<Octave, count> octaves(std::uint32_t first)
{
    return [first]<std::size_t... octave>(std::index_sequence<octave...>) {
        return std::array<Octave, count>{Octave(first + octave)...};
    }(std::make_index_sequence<count>());
}

// The next octave's coordinates: twice as fine, and turned by a fixed angle
// (cos 0.8, sin 0.6) against the one before, so that no lattice lines up.
void next_octave(double& x, double& y)
{
    const double turned_x = 0.8 * x - 0.6 * y;
    y = 2.03 * (0.6 * x + 0.8 * y) + 17.0;
    x = 2.03 * turned_x + 31.0;
}

// Fractal noise: each octave finer (next_octave) and half as strong.
template <std::size_t count>
double fractal(double x, double y, std::array<Octave, count>& noises)
{
    double sum = 0.0;
    double amplitude = 1.0;
    for (Octave& noise : noises) {
        sum += amplitude * noise.noise(x, y);
        next_octave(x, y);
        amplitude *= 0.5;
    }
    return sum;
}

// Ridged multifractal noise: every octave folded about zero into sharp
// crests, and weighted by the octaves above it, so that detail gathers on
// the high ground while the valleys stay smooth.
template <std::size_t count>
double ridged(double x, double y, std::array<Octave, count>& noises)
{
    double sum = 0.0;
    double weight = 1.0;
    double amplitude = 1.0;
    for (Octave& noise : noises) {
        const double fold = 1.0 - std::fabs(noise.noise(x, y));
        const double signal = fold * fold * weight;
        sum += signal * amplitude;
        weight = std::clamp(signal * 2.0, 0.0, 1.0);
        next_octave(x, y);
        amplitude *= 0.5;
    }
    return sum;
}

// Runs `work` on blocks of rows, each block on whichever of the pool's
// threads is free: every cell's height depends on its position alone, so
// the blocks give the same bytes on any number of threads.
template <typename Work>
void for_row_blocks(int rows, raster::ThreadPool& pool, Work work)
{
    constexpr std::size_t block_rows = 8;
    pool.in_pieces(std::size_t(rows), block_rows, [&](std::size_t first_row, std::size_t end_row) {
        work(static_cast<int>(first_row), static_cast<int>(end_row));
    });
}

std::vector<double> uplift(raster::ThreadPool& pool)
{
    std::vector<double> heights(dem_size.bytes());
    for_row_blocks(dem_size.height, pool, [&heights](int first_row, int end_row) {
        auto bend_across = octaves<3>(100);
        auto bend_down = octaves<3>(200);
        auto ranges = octaves<8>(300);
        auto lands = octaves<3>(500);
        for (int r = first_row; r < end_row; ++r) {
            for (int c = 0; c < dem_size.width; ++c) {
                const double x = c / 330.0;
                const double y = r / 330.0;
                // The coordinates bent a little by a broad noise: ranges curve.
                const double bent_x = x + 0.12 * fractal(x + 5.2, y + 1.3, bend_across);
                const double bent_y = y + 0.12 * fractal(x + 9.7, y + 2.8, bend_down);
                const double mountains = ridged(bent_x, bent_y, ranges);
                // Broad highlands and lowlands under the ranges.
                const double land = 0.5 + 0.35 * fractal(x * 0.5, y * 0.5, lands);
                const double h = std::clamp(land, 0.0, 1.0) * mountains;
                heights[std::size_t(r) * dem_size.width + c] = h * std::sqrt(h);
            }
        }
    });
    return heights;
}

// A key for each height that orders as the heights do, highest first: the
// bits of a double, turned so that an unsigned comparison agrees with the
// numbers' (both zeros the same key, as they are the same height).
std::uint64_t descending_key(double height)
{
    const auto bits = std::bit_cast<std::uint64_t>(height == 0.0 ? 0.0 : height);
    constexpr std::uint64_t sign = std::uint64_t{1} << 63;
    const std::uint64_t ascending = (bits & sign) != 0 ? ~bits : bits | sign;
    return ~ascending;
}

// A cell in the order of the erosion: its height's key and its position.
struct Ranked {
    std::uint64_t key;
    std::uint32_t cell;
};

// Cells, highest first and ties by position: one order on every machine.
// `order` comes in position order. A radix sort of the keys above their
// lowest bits, least significant digit first: each digit's pass is stable,
// so equal keys keep the position order. A digit that all keys share needs
// no pass. The cells whose keys agree above the lowest bits, a few
// neighbours in the order here, are then put right by an insertion, which
// keeps the order of equal keys too.
void order_highest_first(std::vector<Ranked>& order, std::vector<Ranked>& spare)
{
    constexpr int low_bits = 20;
    constexpr int digit_bits = 11;
    constexpr int digits = (64 - low_bits + digit_bits - 1) / digit_bits;
    constexpr std::size_t buckets = std::size_t{1} << digit_bits;
    const std::size_t cells = order.size();
    if (cells == 0) {
        return;
    }
    spare.resize(cells);
    std::vector<std::array<std::uint32_t, buckets>> counts(digits);
    for (const Ranked& ranked : order) {
        for (int digit = 0; digit < digits; ++digit) {
            ++counts[digit][(ranked.key >> (low_bits + digit * digit_bits)) & (buckets - 1)];
        }
    }
    for (int digit = 0; digit < digits; ++digit) {
        const int shift = low_bits + digit * digit_bits;
        auto& count = counts[digit];
        if (count[(order[0].key >> shift) & (buckets - 1)] == cells) {
            continue;
        }
        std::uint32_t start = 0;
        for (std::uint32_t& bucket : count) {
            start += std::exchange(bucket, start);
        }
        for (const Ranked& ranked : order) {
            spare[count[(ranked.key >> shift) & (buckets - 1)]++] = ranked;
        }
        order.swap(spare);
    }
    for (std::size_t at = 1; at < cells; ++at) {
        if (order[at].key < order[at - 1].key) {
            const Ranked moving = order[at];
            std::size_t to = at;
            for (; to > 0 && order[to - 1].key > moving.key; --to) {
                order[to] = order[to - 1];
            }
            order[to] = moving;
        }
    }
}

// The neighbour that water at `cell` runs to, the steepest way down (the
// cell itself where none is down), and the slope to it.
struct Descent {
    std::size_t lowest;
    double drop;
};

Descent steepest_descent(const std::vector<double>& heights, std::size_t cell)
{
    const int width = dem_size.width;
    const int height = dem_size.height;
    const auto cells_per_row = static_cast<std::size_t>(width);
    const int r = static_cast<int>(cell / width);
    const int c = static_cast<int>(cell % width);
    const double here = heights[cell];
    std::size_t lowest = cell;
    double drop = 0.0;
    // Each neighbour in turn, rows from the top: the first of equal
    // slopes is the lowest.
    const auto consider = [&](std::size_t neighbour, double slope) {
        // Without a branch: which neighbour is steeper cannot be guessed.
        const std::size_t steeper = 0 - static_cast<std::size_t>(slope > drop);
        drop = std::max(drop, slope);
        lowest ^= (lowest ^ neighbour) & steeper;
    };
    constexpr double diagonal = 1.41421356;
    if (r > 0 && c > 0 && r < height - 1 && c < width - 1) {
        const std::size_t above = cell - cells_per_row;
        const std::size_t below = cell + cells_per_row;
        // The four divisions side by side, where the processor has
        // vectors for them.
        std::array<double, 4> corners = {here - heights[above - 1], here - heights[above + 1],
                                         here - heights[below - 1], here - heights[below + 1]};
        for (double& corner : corners) {
            corner /= diagonal;
        }
        consider(above - 1, corners[0]);
        consider(above, here - heights[above]);
        consider(above + 1, corners[1]);
        consider(cell - 1, here - heights[cell - 1]);
        consider(cell + 1, here - heights[cell + 1]);
        consider(below - 1, corners[2]);
        consider(below, here - heights[below]);
        consider(below + 1, corners[3]);
    } else {
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                const int nr = r + dr;
                const int nc = c + dc;
                if ((dr != 0 || dc != 0) && nr >= 0 && nc >= 0 && nr < height && nc < width) {
                    const std::size_t neighbour = std::size_t(nr) * width + nc;
                    const double fall = here - heights[neighbour];
                    consider(neighbour, dr != 0 && dc != 0 ? fall / diagonal : fall);
                }
            }
        }
    }
    return {lowest, drop};
}

// Every slope of the rows [first_row, end_row) settled a little towards its
// four neighbours.
void settle_slopes(const std::vector<double>& heights, std::vector<double>& settled, int first_row, int end_row)
{
    const int width = dem_size.width;
    const int height = dem_size.height;
    for (int r = first_row; r < end_row; ++r) {
        for (int c = 0; c < width; ++c) {
            const std::size_t cell = std::size_t(r) * width + c;
            double sum = 0.0;
            int count = 0;
            for (const auto& [dr, dc] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                const int nr = r + dr;
                const int nc = c + dc;
                if (nr >= 0 && nc >= 0 && nr < height && nc < width) {
                    sum += heights[std::size_t(nr) * width + nc];
                    ++count;
                }
            }
            settled[cell] = 0.8 * heights[cell] + 0.2 * sum / count;
        }
    }
}

// The grid's rows in one band for each worker. A worker sweeps its own
// band; only the cells in a band's outer rows have neighbours in another.
// Bands of a third of the grid have much the same mixture of high and low
// ground, so the workers keep pace in the order with few waits; thinner
// bands have more outer rows, and so more waits.
class Bands {
public:
    explicit Bands(int workers) : workers_(workers), owners_(dem_size.height), edges_(dem_size.height)
    {
        for (int row = 0; row < dem_size.height; ++row) {
            owners_[row] = row * workers / dem_size.height;
        }
        for (int row = 0; row < dem_size.height; ++row) {
            edges_[row] = (row > 0 && owners_[row - 1] != owners_[row]) ||
                          (row + 1 < dem_size.height && owners_[row + 1] != owners_[row]);
        }
    }

    [[nodiscard]] int workers() const { return workers_; }
    [[nodiscard]] int owner(int row) const { return owners_[row]; }

    // True when a neighbouring row is in another band.
    [[nodiscard]] bool on_edge(int row) const { return edges_[row] != 0; }

    // The worker's rows, [first, end).
    [[nodiscard]] int first_row(int worker) const
    {
        return static_cast<int>(std::lower_bound(owners_.begin(), owners_.end(), worker) - owners_.begin());
    }
    [[nodiscard]] int end_row(int worker) const { return first_row(worker + 1); }

private:
    int workers_;
    std::vector<int> owners_;
    std::vector<std::uint8_t> edges_;
};

// A point where every one of a number of threads waits until all have come,
// and where the last to come runs a step for all of them first. Made of a
// mutex and a condition variable, which every platform's threads keep.
class Rendezvous {
public:
    explicit Rendezvous(int threads) : threads_(threads) {}

    // False, at once, once the rendezvous is called off.
    template <typename Step>
    bool arrive_and_wait(Step last_step)
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t round = round_;
        if (++arrived_ == threads_ && !called_off_) {
            last_step();
            arrived_ = 0;
            ++round_;
            lock.unlock();
            all_arrived_.notify_all();
            return true;
        }
        all_arrived_.wait(lock, [&] { return round_ != round || called_off_; });
        return !called_off_;
    }

    // Where one of the threads will never come.
    void call_off()
    {
        {
            const std::lock_guard lock(mutex_);
            called_off_ = true;
        }
        all_arrived_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    int threads_;
    int arrived_ = 0;
    std::uint64_t round_ = 0;
    bool called_off_ = false;
};

// Where two bands of the erosion meet: a worker that finds a neighbour
// across it not yet visited sleeps here until the other worker has visited
// it.
//
// A sleeper counts itself before it looks at the cell again, and a worker
// marks a cell visited before it counts the sleepers, all in one order for
// every thread (the atomics' sequentially consistent order): so either the
// sleeper sees the mark, or the marker sees the sleeper and takes the lock,
// which it gets only once the sleeper is asleep, and wakes it. The marker
// takes no lock where no one sleeps, which is almost everywhere.
class Seam {
public:
    template <typename Visited>
    void sleep_until(Visited visited)
    {
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1);
        marked_.wait(lock, visited);
        sleepers_.fetch_sub(1);
    }

    // After a cell beside the seam is marked visited.
    void wake_sleepers()
    {
        if (sleepers_.load() == 0) {
            return;
        }
        mutex_.lock();
        mutex_.unlock();
        marked_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable marked_;
    std::atomic<int> sleepers_{0};
};

// Water runs from every cell to its lowest neighbour; where much of it
// gathers and the slope is steep, the ground is worn down (stream power),
// and every slope settles a little towards its neighbours. A few passes cut
// branching valleys that drain, as rain does.
//
// Each pass visits the cells from the highest down, and a visit reads and
// changes only the cell and its neighbours: two cells that are not
// neighbours may be visited in either order, or at once. So the workers
// sweep their bands side by side, each in the order of its own cells, and
// a cell beside another band waits only for those neighbours there
// that come before it in the order. The cell that comes first of all those
// not yet visited never waits, so the sweep always moves on, and the bytes
// are those of one sweep in the order on any number of workers.
class Erosion {
public:
    Erosion(std::vector<double>& heights, double erosion, int workers)
        : heights_(heights), settled_(heights.size()), keys_(heights.size()), water_(heights.size()),
          visited_(heights.size()), erosion_(erosion), bands_(workers), seams_(static_cast<std::size_t>(workers - 1))
    {
    }

    // On a pool of one thread for each band, which wait for each other.
    void run(raster::ThreadPool& pool, int passes)
    {
        Rendezvous keys_known(bands_.workers());
        Rendezvous swept(bands_.workers());
        Rendezvous pass_done(bands_.workers());
        const auto passes_of = [&](int worker) {
            std::vector<Ranked> order;
            std::vector<Ranked> spare;
            for (int pass = 0; pass < passes; ++pass) {
                rank_own_cells(worker, order, spare);
                if (!keys_known.arrive_and_wait([] {})) {
                    return;
                }
                sweep(order, static_cast<std::uint32_t>(pass + 1));
                swept.arrive_and_wait([] {});
                settle_slopes(heights_, settled_, bands_.first_row(worker), bands_.end_row(worker));
                // The last worker to settle its band puts the settled
                // heights in place for the next pass.
                pass_done.arrive_and_wait([this] { heights_.swap(settled_); });
            }
        };
        auto worker = [&](std::size_t worker) {
            try {
                passes_of(static_cast<int>(worker));
            } catch (...) {
                // Only the ranking takes memory: the others would wait for
                // this worker's keys.
                keys_known.call_off();
                throw;
            }
        };
        pool.on_each(worker);
    }

private:
    void rank_own_cells(int worker, std::vector<Ranked>& order, std::vector<Ranked>& spare)
    {
        const std::size_t first_cell = std::size_t(bands_.first_row(worker)) * dem_size.width;
        order.resize(std::size_t(bands_.end_row(worker)) * dem_size.width - first_cell);
        for (std::size_t at = 0; at < order.size(); ++at) {
            const std::size_t cell = first_cell + at;
            const std::uint64_t key = descending_key(heights_[cell]);
            keys_[cell] = key;
            order[at] = {key, static_cast<std::uint32_t>(cell)};
            water_[cell] = 1;
        }
        order_highest_first(order, spare);
    }

    // True when the sweep visits `first` before `second`.
    [[nodiscard]] bool comes_before(std::size_t first, std::size_t second) const
    {
        return keys_[first] < keys_[second] || (keys_[first] == keys_[second] && first < second);
    }

    // Waits until every neighbour of `cell` in another band that
    // comes before it has been visited in this pass.
    void wait_for_earlier_neighbours(std::size_t cell, int row, std::uint32_t pass)
    {
        const int column = static_cast<int>(cell % dem_size.width);
        for (const int neighbour_row : {row - 1, row + 1}) {
            if (neighbour_row < 0 || neighbour_row >= dem_size.height ||
                bands_.owner(neighbour_row) == bands_.owner(row)) {
                continue;
            }
            for (int neighbour_column = std::max(0, column - 1);
                 neighbour_column <= std::min(dem_size.width - 1, column + 1); ++neighbour_column) {
                const std::size_t neighbour = std::size_t(neighbour_row) * dem_size.width + neighbour_column;
                if (!comes_before(neighbour, cell)) {
                    continue;
                }
                const auto visited = [&] { return visited_[neighbour].load() == pass; };
                // Most neighbours are visited within a few looks. Past them
                // the worker yields its processor, which the worker it waits
                // for may need where the workers outnumber the processors.
                // Only past a thousand yields does it sleep: under wine a
                // sleep and its waking cost 50 to 100 microseconds, far
                // longer than most waits, and sleeping at once made the
                // terrain three times slower there on three workers.
                constexpr int looks = 100;
                constexpr int yields = 1000;
                for (int tries = 0; !visited(); ++tries) {
                    if (tries < looks) {
                        continue;
                    }
                    if (tries < looks + yields) {
                        std::this_thread::yield();
                        continue;
                    }
                    seams_[std::min(bands_.owner(row), bands_.owner(neighbour_row))].sleep_until(visited);
                }
            }
        }
    }

    // Marks `cell`, in an outer row of its band, visited in this pass, and
    // wakes the workers across its band's edges that may sleep until it is.
    void mark_visited(std::size_t cell, int row, std::uint32_t pass)
    {
        visited_[cell].store(pass);
        for (const int neighbour_row : {row - 1, row + 1}) {
            if (neighbour_row >= 0 && neighbour_row < dem_size.height &&
                bands_.owner(neighbour_row) != bands_.owner(row)) {
                seams_[std::min(bands_.owner(row), bands_.owner(neighbour_row))].wake_sleepers();
            }
        }
    }

    // The water of a cell in an outer row of a band, which the neighbouring
    // worker adds to as well.
    [[nodiscard]] std::atomic_ref<std::uint32_t> shared_water(std::size_t cell)
    {
        return std::atomic_ref<std::uint32_t>(water_[cell]);
    }

    void sweep(const std::vector<Ranked>& order, std::uint32_t pass)
    {
        const std::size_t cells = heights_.size();
        const auto cells_per_row = static_cast<std::size_t>(dem_size.width);
        for (std::size_t at = 0; at < order.size(); ++at) {
            // The cells come in the heights' order, all over the band: the
            // rows around one a few cells ahead are fetched while this one is
            // worked on.
            constexpr std::size_t ahead = 12;
            if (at + ahead < order.size()) {
                const std::size_t coming = order[at + ahead].cell;
                for (const std::size_t row :
                     {coming - std::min(coming, cells_per_row), coming, std::min(coming + cells_per_row, cells - 1)}) {
                    __builtin_prefetch(&heights_[row]);
                    __builtin_prefetch(&water_[row]);
                }
            }
            const std::size_t cell = order[at].cell;
            const int row = static_cast<int>(cell / cells_per_row);
            const bool on_edge = bands_.on_edge(row);
            if (on_edge) {
                wait_for_earlier_neighbours(cell, row, pass);
            }
            const std::uint32_t water = on_edge ? shared_water(cell).load(std::memory_order_relaxed) : water_[cell];
            const Descent descent = steepest_descent(heights_, cell);
            if (descent.lowest != cell) {
                if (bands_.on_edge(static_cast<int>(descent.lowest / cells_per_row))) {
                    shared_water(descent.lowest).fetch_add(water, std::memory_order_relaxed);
                } else {
                    water_[descent.lowest] += water;
                }
            }
            heights_[cell] = heights_[cell] - erosion_ * std::sqrt(static_cast<double>(water)) * descent.drop;
            if (on_edge) {
                mark_visited(cell, row, pass);
            }
        }
    }

    std::vector<double>& heights_;
    std::vector<double> settled_;
    // The keys of the heights as the pass began, which order its sweep.
    std::vector<std::uint64_t> keys_;
    // The water is a count of cells, exact in either type: as whole numbers
    // it takes half the memory of doubles, which the sweep reads all over.
    std::vector<std::uint32_t> water_;
    // The last pass that visited each cell of a band's outer rows.
    std::vector<std::atomic<std::uint32_t>> visited_;
    double erosion_;
    Bands bands_;
    // Where band b meets band b + 1, seam b.
    std::vector<Seam> seams_;
};

void erode(std::vector<double>& heights, int passes, double erosion, raster::ThreadPool& pool)
{
    Erosion(heights, erosion, static_cast<int>(pool.size())).run(pool, passes);
}

}  // namespace

int terrain_workers()
{
    // Bands thinner than this would be mostly outer rows, and their workers
    // would wait on each other at most cells.
    constexpr int least_band_rows = 32;
    return std::clamp(static_cast<int>(raster::platform::usable_processors()), 1, dem_size.height / least_band_rows);
}

raster::Raster sample_terrain(int workers)
{
    // Every worker at once, which the erosion's bands need.
    raster::ThreadPool pool(std::size_t(std::clamp(workers, 1, dem_size.height)), raster::ThreadPool::Start::every_one);
    std::vector<double> heights = uplift(pool);
    erode(heights, 8, 0.02, pool);
    const auto extremes = std::minmax_element(heights.begin(), heights.end());
    const double low = *extremes.first;
    const double high = *extremes.second;
    raster::Raster dem(dem_size);
    std::transform(heights.begin(), heights.end(), dem.bytes().begin(), [low, high](double h) {
        return static_cast<std::uint8_t>(10.0 + 235.0 * (h - low) / (high - low));
    });
    return dem;
}

}  // namespace dem
