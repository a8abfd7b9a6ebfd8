#include "map/band_gate.hpp"

#include <algorithm>
#include <utility>

namespace map {

BandGate::BandGate(const std::vector<Tile>& tiles, int map_width, Write write)
    : tiles_(tiles), row_bytes_(std::size_t(map_width)), write_(std::move(write)), band_of_(tiles.size())
{
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (i == 0 || tiles[i].tile_row != tiles[i - 1].tile_row) {
            bands_.push_back({i, 0, 0, {}});
        }
        band_of_[i] = bands_.size() - 1;
        ++bands_.back().count;
    }
}

bool BandGate::admit(std::size_t i)
{
    std::unique_lock hold(lock_);
    written_one_.wait(hold, [&] { return band_of_[i] <= written_ + 1 || stopped_; });
    return !stopped_;
}

void BandGate::place(std::size_t i, std::span<const std::uint8_t> piece)
{
    const Tile& tile = tiles_[i];
    Band& band = bands_[band_of_[i]];
    std::uint8_t* rows = nullptr;
    {
        const std::scoped_lock hold(lock_);
        if (band.rows.empty()) {
            band.rows.assign(std::size_t(tile.part.height) * row_bytes_, 0);
        }
        rows = band.rows.data();
    }
    // Apart from every other tile's columns, so outside the lock.
    const std::size_t piece_row = std::size_t(tile.part.width);
    for (int y = 0; y < tile.part.height; ++y) {
        std::copy_n(piece.begin() + std::ptrdiff_t(std::size_t(y) * piece_row), piece_row,
                    rows + std::size_t(y) * row_bytes_ + std::size_t(tile.part.column));
    }
    {
        const std::scoped_lock hold(lock_);
        ++band.made;
    }
    write_whole_bands();
}

void BandGate::stop()
{
    {
        const std::scoped_lock hold(lock_);
        stopped_ = true;
    }
    written_one_.notify_all();
}

std::size_t BandGate::bands_written()
{
    const std::scoped_lock hold(lock_);
    return written_;
}

// Writes every band that is whole, in order, one thread at a time; a band
// finished while another thread writes is written by that thread after.
void BandGate::write_whole_bands()
{
    const std::scoped_lock one_writer(writing_);
    for (;;) {
        std::vector<std::uint8_t> rows;
        std::size_t next = 0;
        {
            const std::scoped_lock hold(lock_);
            next = written_;
            if (stopped_ || next == bands_.size() || bands_[next].made < bands_[next].count) {
                return;
            }
            rows = std::move(bands_[next].rows);
        }
        const Tile& first = tiles_[bands_[next].first];
        try {
            write_(first.part.row, first.part.height, rows);
        } catch (...) {
            // Stopped before the next writer may come: the band's rows are
            // gone, and no later band may follow it.
            stop();
            throw;
        }
        {
            const std::scoped_lock hold(lock_);
            ++written_;
        }
        written_one_.notify_all();
    }
}

}  // namespace map
