// The DEM's output: where it goes (a file with its sidecars, or a device),
// the refusal of an output that would land on the input, and the
// replacement of the DEM and its sidecars, in an order that never leaves a
// DEM beside a sidecar of another run.
#include "road/dem_output.hpp"

#include <cpl_conv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "core/console.hpp"
#include "core/failure.hpp"
#include "core/raw_file.hpp"
#include "core/platform.hpp"
#include "core/replacement.hpp"
#include "road/input.hpp"

namespace road {

using raster::Failure;
using raster::quoted;

// Derives the sidecar names from the text of `output` alone, then looks at what is there to tell a
// device from a file. For "out/dem.raw" the names are "out/dem.hdr", "out/dem.raw.msk" and
// "out/dem-shaded.raw". `mask` is left false here.
Destination destination_of(const std::string& output)
{
    // Copied into a string at once, since CPL returns a short-lived buffer of its own. The dot
    // that stays at the end is cut off below.
    const std::string stem = CPLResetExtension(output.c_str(), "");  // "dem." of "dem.raw"
    Destination destination{CPLResetExtension(output.c_str(), "hdr"), output + ".msk",
                            stem.substr(0, stem.size() - 1) + "-shaded.raw"};
    raster::platform::FileFacts facts;
    // An output that is not there yet, or cannot be looked at, counts as a plain file with
    // sidecars.
    if (!raster::platform::file_facts(output, facts) || !facts.exists) {
        return destination;
    }
    raster::platform::FileFacts standard_output;
    std::string target;
    const bool a_link = raster::platform::find_link_target(output, target) && target != output;
    // Being the same file as descriptor 1 is not enough. With standard output redirected to
    // dem.raw, the name /dev/stdout is a link and counts as standard output, while dem.raw named
    // directly stays an ordinary file with its sidecars.
    destination.standard_output = raster::platform::descriptor_facts(1, standard_output) &&
                                  raster::platform::same_file(facts, standard_output) && (!facts.regular || a_link);
    destination.device = !facts.regular || destination.standard_output;
    return destination;
}

void require_output_apart_from_input(const std::string& input, const std::string& output,
                                     const Destination& destination)
{
    raster::platform::FileFacts output_file;
    raster::platform::FileFacts header_file;
    // The comparison of names works even when neither file exists, as for an OUTPUT of "x.hdr",
    // whose header is "x.hdr" too. The comparison of files catches two different names that lead
    // to one file.
    if (!destination.device &&
        (destination.header_name == output || (raster::platform::file_facts(output, output_file) &&
                                               raster::platform::file_facts(destination.header_name, header_file) &&
                                               raster::platform::same_file(output_file, header_file)))) {
        throw Failure("OUTPUT " + quoted(output) + " is the same file as its header " +
                      quoted(destination.header_name) +
                      ", which would take the DEM's place; name it otherwise "
                      "(dem.raw, say); nothing was written");
    }
    // A device gets no sidecars, so only the output itself is compared with the input then.
    std::vector<WrittenFile> written{{output, "OUTPUT " + quoted(output)}};
    if (!destination.device) {
        written.push_back({destination.header_name, "the header " + quoted(destination.header_name) + " of OUTPUT"});
        written.push_back({destination.mask_name, "the mask " + quoted(destination.mask_name) + " of OUTPUT"});
    }
    require_files_apart_from_input(input, written);
}

// Must run before write_dem_and_sidecars, whose first act is to remove old sidecars: the refusal
// says that nothing was written.
void require_files_apart_from_input(const std::string& input, const std::vector<WrittenFile>& written)
{
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device and inode
    // The optional tells "not listed yet" from "listed and empty", so the input's files are listed
    // at most once, and not at all when none of the written files exists.
    std::optional<std::map<Identity, std::string>> input_files;  // listed once a written file is there
    for (const WrittenFile& file : written) {
        raster::platform::FileFacts output_facts;
        if (!raster::platform::file_facts(file.name, output_facts) || !output_facts.exists) {
            continue;  // nothing there yet, or the writing will say why it cannot look
        }
        if (!input_files) {
            input_files.emplace();
            for (const std::string& input_file : files_of_input(input)) {
                raster::platform::FileFacts input_facts;
                if (raster::platform::file_facts(input_file, input_facts) && input_facts.exists) {
                    // Where several names lead to the same file the first one listed is kept, and
                    // the refusal names that one.
                    input_files->try_emplace({input_facts.device, input_facts.file}, input_file);
                }
            }
        }
        // Device and inode are compared together, because an inode number is unique only within
        // its device.
        const auto same = input_files->find({output_facts.device, output_facts.file});
        if (same != input_files->end()) {
            const std::string& input_file = same->second;
            throw Failure(file.described + " is the same file as " + quoted(input_file) +
                          (input_file == input ? ", the input" : ", a file of the input " + quoted(input)) +
                          ": writing it would destroy the input; nothing was written, choose another " + file.chosen);
        }
    }
}

namespace {

// "its old header 'dem.hdr' was removed" and the like, for the sidecars named.
std::string removed_sidecars(const std::vector<const Sidecar*>& removed)
{
    // Expects at least one sidecar; both callers check for that. Two give "its old header
    // 'dem.hdr' and its old mask 'dem.raw.msk' were removed".
    std::string text;
    for (std::size_t i = 0; i < removed.size(); ++i) {
        text += (i == 0 ? "its old " : " and its old ") + removed[i]->what + " " + quoted(removed[i]->name);
    }
    return text + (removed.size() == 1 ? " was removed" : " were removed");
}

}  // namespace

// Works in three steps that must keep their order: remove every old sidecar, replace the DEM,
// write the new sidecars. Nothing is rolled back on a failure; each message tells instead what is
// gone and what is in place.
void write_dem_and_sidecars(const std::string& output, const raster::Raster& dem, const std::vector<Sidecar>& sidecars)
{
    // Made before any sidecar is removed, so that a failure to set it up leaves the old DEM with
    // its sidecars.
    raster::Replacement dem_file(output, raster::Replacement::Missing::create_when_done);
    // Points into `sidecars`, which the caller keeps alive throughout, and grows as the loop goes,
    // so a failure names just those already gone.
    std::vector<const Sidecar*> removed;
    for (const Sidecar& sidecar : sidecars) {
        // The ending for both failures below: the DEM is still untouched at this point, but
        // earlier sidecars may be gone.
        const std::string state =
            "; " + quoted(output) + " is as it was" + (removed.empty() ? "" : ", and " + removed_sidecars(removed));
        raster::platform::FileFacts old;
        if (!raster::platform::file_facts(sidecar.name, old)) {
            throw Failure("cannot examine " + quoted(sidecar.name) + ": " + std::strerror(errno) + state);
        }
        if (!old.exists) {
            continue;
        }
        // ENOENT passes, as the file went between the look and the removal; it is then listed as
        // removed like the others.
        if (std::remove(sidecar.name.c_str()) != 0 && errno != ENOENT) {
            throw Failure("cannot remove the old " + sidecar.what + " " + quoted(sidecar.name) + ": " +
                          std::strerror(errno) + state);
        }
        removed.push_back(&sidecar);
    }
    try {
        dem_file.write(dem.bytes());
        dem_file.finish();
    } catch (const Failure& failure) {
        // With no sidecar removed the old state is whole and the failure needs no addition;
        // otherwise the user must learn that the old DEM has lost what described it.
        if (removed.empty()) {
            throw;
        }
        throw Failure(std::string(failure.what()) + "; " + removed_sidecars(removed) + ", as " +
                      (removed.size() == 1 ? "it describes" : "they describe") + " the old DEM");
    }
    // The files already replaced, for the messages: "'dem.raw'" at first, then "'dem.raw' and
    // 'dem.hdr'". As long as it equals the DEM's name alone, the verb is singular.
    std::string holders = quoted(output);
    for (const Sidecar& sidecar : sidecars) {
        // Nothing to write, and the old one went in the first loop, so none is left beside the new
        // DEM.
        if (!sidecar.content) {
            continue;
        }
        try {
            raster::Replacement file(sidecar.name, raster::Replacement::Missing::create_when_done);
            file.write(
                std::span(reinterpret_cast<const std::uint8_t*>(sidecar.content->data()), sidecar.content->size()));
            file.finish();
        } catch (const Failure& failure) {
            throw Failure(std::string(failure.what()) + "; " + holders +
                          (holders == quoted(output) ? " holds" : " hold") + " the new DEM, without its " +
                          sidecar.what);
        }
        holders += " and " + quoted(sidecar.name);
    }
}

// Meant to run once the files are written: its failure message says that they hold the new DEM, so
// the user knows that only the report was lost.
void print_report(const std::string& text, const std::string& output, const Destination& destination,
                  const std::vector<Sidecar>& sidecars)
{
    try {
        // With the DEM on standard output the text would mix with its pixels, so it goes to
        // descriptor 2.
        if (!destination.standard_output) {
            raster::print(text);
        } else if (!raster::platform::write_all(
                       2, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
            throw Failure(std::string("cannot write to standard error: ") + std::strerror(errno));
        }
    } catch (const Failure& failure) {
        std::vector<std::string> holders{output};
        for (const Sidecar& sidecar : sidecars) {
            // A sidecar without content was not written and so is not named.
            if (sidecar.content) {
                holders.push_back(sidecar.name);
            }
        }
        std::string named;
        // Joins the names as a sentence does: three give "'a', 'b' and 'c'", two give "'a' and
        // 'b'".
        for (std::size_t i = 0; i < holders.size(); ++i) {
            named += std::string(i == 0 ? "" : i + 1 == holders.size() ? " and " : ", ") + raster::quoted(holders[i]);
        }
        throw Failure(std::string(failure.what()) + " (the report); " + named +
                      (holders.size() == 1 ? " holds" : " hold") + " the new DEM");
    }
}

}  // namespace road
