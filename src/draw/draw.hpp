// Drawing the lists of a pixel list file into an image.
#pragma once

#include <string>

#include "image/image.hpp"
#include "formats/pixel_list.hpp"

namespace pixchain {

// Sets the pixel of every point as it is read: column x, row
// round(y * aspect_ratio). The value is the pixel's value in `magnitudes`
// when given (a map of the canvas's size), else 255. A point outside the canvas is an error: Fatal
// (bad_input) "point outside the image", with NAME and LINE in its fields.
class ListDrawer : public PixelListSink {
 public:
  ListDrawer(const std::string& name, float aspect_ratio, const EdgeMapView* magnitudes, CharImage& canvas)
      : name_(name), aspect_ratio_(aspect_ratio), magnitudes_(magnitudes), canvas_(canvas) {}
  void list(int64_t) override {}
  void point(const ListPoint& point, int64_t line) override;

 private:
  std::string name_;  // a copy: a caller may pass a temporary
  float aspect_ratio_;
  const EdgeMapView* magnitudes_;
  CharImage& canvas_;
};

}  // namespace pixchain
