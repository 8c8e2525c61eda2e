#include "draw/draw.hpp"

#include <cmath>

#include "io/fatal.hpp"

namespace pixchain {

void ListDrawer::point(const ListPoint& point) {
  const double row = std::nearbyint(point.y * static_cast<double>(aspect_ratio_));
  const double x = point.x;
  if (!(x >= 0 && x < canvas_.width && x == std::floor(x) && row >= 0 && row < canvas_.height))
    throw Fatal(ErrorKind::bad_input, "point outside the image", {.path = name_, .line = point.line});
  const int ix = static_cast<int>(x), iy = static_cast<int>(row);
  canvas_.at(iy, ix) = magnitudes_ ? magnitudes_->data[iy * magnitudes_->stride + ix] : 255;
}

void draw_lists(const PixelListFile& file, const std::string& name, float aspect_ratio, const EdgeMapView* magnitudes,
                CharImage& canvas) {
  ListDrawer drawer(name, aspect_ratio, magnitudes, canvas);
  for (const PixelList& list : file.lists) {
    drawer.list(list.number);
    for (const ListPoint& point : list.points) drawer.point(point);
  }
}

}  // namespace pixchain
