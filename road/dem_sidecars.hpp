// The DEM's sidecars, which GDAL reads with it: its ENVI header and its
// mask, each made as the text of the file.
#pragma once

#include <string>
#include <vector>

#include "road/dem_output.hpp"
#include "road/elevations.hpp"
#include "road/plan.hpp"

namespace road {

// The sidecars of the DEM going to `destination` under the name `output`:
// none for a device; its header, and its mask where it has an outside (which
// `destination` then records).
[[nodiscard]] std::vector<Sidecar> sidecars_of(const Plan& plan, const Elevations& elevations,
                                               const std::string& output, Destination& destination);

}  // namespace road
