#include "tools/gdal_support.hpp"

#include <cpl_conv.h>

#include <algorithm>
#include <cstdio>

#include "core/failure.hpp"

namespace gdal_support {
namespace {

int CPL_STDCALL show_progress(double done, const char*, void* last_tick)
{
    auto& last = *static_cast<int*>(last_tick);
    const int tick = std::clamp(static_cast<int>(done * 40.0), 0, 40);
    std::string text;
    while (last < tick) {
        ++last;
        text += last % 4 == 0 ? std::to_string(last / 4 * 10) : ".";
    }
    if (tick == 40 && last == 40) {
        text += " - done.\n";
        last = 41;
    }
    if (!text.empty()) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    return TRUE;
}

}  // namespace

bool transform(OGRCoordinateTransformationH transformation, std::span<dem::GroundPoint> points)
{
    std::vector<double> xs(points.size());
    std::vector<double> ys(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        xs[i] = points[i].x;
        ys[i] = points[i].y;
    }
    if (OCTTransform(transformation, static_cast<int>(points.size()), xs.data(), ys.data(), nullptr) == 0) {
        return false;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {xs[i], ys[i]};
    }
    return true;
}

std::string reason()
{
    const char* message = CPLGetLastErrorMsg();
    std::string text = message != nullptr && *message != '\0' ? message : "GDAL gives no reason";
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

Arguments& Arguments::operator<<(double value)
{
    return *this << std::string(CPLSPrintf("%.17g", value));
}

std::string wkt_of(OGRSpatialReferenceH reference)
{
    char* text = nullptr;
    const char* const options[] = {"FORMAT=WKT2", nullptr};
    if (OSRExportToWktEx(reference, &text, options) != OGRERR_NONE || text == nullptr) {
        CPLFree(text);
        throw raster::Failure("cannot describe a coordinate system: " + reason());
    }
    std::string wkt = text;
    CPLFree(text);
    return wkt;
}

SpatialReference traditional(SpatialReference reference)
{
    OSRSetAxisMappingStrategy(reference.get(), OAMS_TRADITIONAL_GIS_ORDER);
    return reference;
}

Progress::~Progress()
{
    for (void* part : parts_) {
        GDALDestroyScaledProgress(part);
    }
}

std::pair<GDALProgressFunc, void*> Progress::part(double from, double to)
{
    if (!shown_) {
        return {nullptr, nullptr};
    }
    parts_.push_back(GDALCreateScaledProgress(from, to, show_progress, &last_tick_));
    return {GDALScaledProgress, parts_.back()};
}

void Progress::finish()
{
    if (shown_) {
        show_progress(1.0, nullptr, &last_tick_);
    }
}

}  // namespace gdal_support
