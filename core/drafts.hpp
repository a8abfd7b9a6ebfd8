// A run's drafts: files of its own that must have a name while it works (a
// library writes them by name) and that nobody else ever needs. They go with
// the run: SIGTERM, SIGHUP and SIGINT (those of them the system has, and
// that the run was not started to ignore) remove every draft named here
// before they end the run as they would have. A kill that no program can
// catch leaves them; their names (temporary_names.hpp) let a later run
// remove them.
#pragma once

#include <string>

namespace raster {

// Removes `path` where a termination signal ends the run, from now until
// keep_draft(path). At most a few drafts at once, each of a name shorter
// than 4096 bytes; beyond that a draft is not removed on a signal.
void remove_draft_on_termination(const std::string& path) noexcept;

// The draft at `path` has been removed, or has become a file of the user's.
void keep_draft(const std::string& path) noexcept;

// While one lives, a termination signal waits: a file that is being
// rewritten in place is made whole first (or put back as it was). The
// last one to go removes the drafts and ends the run where a signal came.
class TerminationWaits {
public:
    TerminationWaits() noexcept;
    ~TerminationWaits();
    TerminationWaits(const TerminationWaits&) = delete;
    TerminationWaits& operator=(const TerminationWaits&) = delete;

private:
    bool counted_ = false;  // where the signals could be handled
};

}  // namespace raster
