// The photo road where the build had no OpenCV to match photos with.
#include "core/failure.hpp"
#include "photos/photo_road.hpp"

namespace photos {

std::string views_from_photos(const PhotoRequest&)
{
    throw raster::Failure("photos: this raster_views was built without OpenCV, which matches the photos; build it "
                          "again with OpenCV's development files (sudo apt-get install libopencv-dev)");
}

}  // namespace photos
