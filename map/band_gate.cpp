#include "map/band_gate.hpp"

#include <utility>

namespace map {

BandGate::BandGate(const std::vector<Tile>& tiles, Put put, Whole whole)
    : tiles_(tiles), put_(std::move(put)), whole_(std::move(whole)), band_of_(tiles.size())
{
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (i == 0 || tiles[i].tile_row != tiles[i - 1].tile_row) {
            bands_.push_back({i, 0, 0});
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
    try {
        put_(tiles_[i], piece);
    } catch (...) {
        stop();
        throw;
    }
    {
        const std::scoped_lock hold(lock_);
        ++bands_[band_of_[i]].made;
    }
    tell_whole_bands();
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

// Tells of every band that is whole, in order, one thread at a time; a band
// finished while another thread tells is told by that thread after.
void BandGate::tell_whole_bands()
{
    const std::scoped_lock one_teller(telling_);
    for (;;) {
        std::size_t next = 0;
        {
            const std::scoped_lock hold(lock_);
            next = written_;
            if (stopped_ || next == bands_.size() || bands_[next].made < bands_[next].count) {
                return;
            }
        }
        const Tile& first = tiles_[bands_[next].first];
        try {
            whole_(first.part.row, first.part.height);
        } catch (...) {
            // Stopped before the next teller may come: no later band may
            // follow one whose rows are not whole in the output.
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
