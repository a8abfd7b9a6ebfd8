// The drafts in slots that a signal handler reads without a lock: a slot's
// state says whether its name is whole.
#include "core/drafts.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/platform.hpp"

namespace raster {

namespace {

constexpr std::size_t longest_draft_name = 4096;

enum SlotState : int { free_slot, being_named, named };

struct Slot {
    std::atomic<int> state{free_slot};
    std::array<char, longest_draft_name> path{};
};

std::array<Slot, 16> drafts;

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

std::atomic<int> waiting{0};       // the TerminationWaits alive
std::atomic<int> signal_waiting{0};  // the signal that came meanwhile, or 0

void remove_every_draft() noexcept
{
    for (Slot& slot : drafts) {
        if (slot.state.load() == named) {
            platform::remove_from_signal_handler(slot.path.data());
        }
    }
}

bool end_with_the_drafts(int signal_number) noexcept
{
    if (waiting.load() > 0) {
        signal_waiting.store(signal_number);
        return false;
    }
    remove_every_draft();
    return true;
}

// Has the signals handled; false where no thread could run that.
bool handle_termination() noexcept
{
    static std::once_flag handled;
    try {
        std::call_once(handled, [] { platform::on_termination_signals(end_with_the_drafts); });
    } catch (...) {  // the drafts then wait for a later run
        return false;
    }
    return true;
}

}  // namespace

TerminationWaits::TerminationWaits() noexcept : counted_(handle_termination())
{
    if (counted_) {
        waiting.fetch_add(1);
    }
}

TerminationWaits::~TerminationWaits()
{
    if (counted_ && waiting.fetch_sub(1) == 1 && signal_waiting.load() != 0) {
        remove_every_draft();
        platform::end_by_signal(signal_waiting.load());
    }
}

void remove_draft_on_termination(const std::string& path) noexcept
{
    if (!handle_termination()) {
        return;
    }
    if (path.size() >= longest_draft_name) {
        return;
    }
    for (Slot& slot : drafts) {
        int expected = free_slot;
        if (slot.state.compare_exchange_strong(expected, being_named)) {
            std::memcpy(slot.path.data(), path.c_str(), path.size() + 1);
            slot.state.store(named);
            return;
        }
    }
}

void keep_draft(const std::string& path) noexcept
{
    for (Slot& slot : drafts) {
        if (slot.state.load() == named && path == slot.path.data()) {
            int expected = named;
            slot.state.compare_exchange_strong(expected, free_slot);
        }
    }
}

}  // namespace raster
