/*
 * Turns each listed point into one canvas pixel, checking its coordinates before they index
 * anything.
 */
#include "draw/draw.hpp"

#include <cmath>

#include "io/fatal.hpp"

namespace pixchain {

void ListDrawer::point(const ListPoint& point, int64_t line) {
  const double row = std::nearbyint(point.y * static_cast<double>(aspect_ratio_));
  const double x = point.x;
  // Stated as a negated conjunction so that a NaN coordinate, which fails the comparisons, is
  // rejected too.
  if (!(x >= 0 && x < canvas_.width && x == std::floor(x) && row >= 0 && row < canvas_.height))
    throw Fatal(ErrorKind::bad_input, "point outside the image", {.path = name_, .line = line});
  const int ix = static_cast<int>(x), iy = static_cast<int>(row);
  canvas_.at(iy, ix) = magnitudes_ ? magnitudes_->data[iy * magnitudes_->stride + ix] : 255;
}

}  // namespace pixchain
