#include "draw/draw.hpp"

#include <cmath>

#include "image/fatal.hpp"

namespace pixchain {

void draw_lists(const PixelListFile& file, const std::string& name, float aspect_ratio, const CharImage* magnitudes,
                CharImage& canvas) {
  for (const PixelList& list : file.lists) {
    for (const ListPoint& point : list.points) {
      const double row = std::nearbyint(point.y * static_cast<double>(aspect_ratio));
      const double x = point.x;
      if (!(x >= 0 && x < canvas.width && x == std::floor(x) && row >= 0 && row < canvas.height))
        throw Fatal(ErrorKind::bad_input, Stream::err, format("%s:%d: point outside the image\n", name.c_str(), point.line));
      const int ix = static_cast<int>(x), iy = static_cast<int>(row);
      canvas.at(iy, ix) = magnitudes ? magnitudes->at(iy, ix) : 255;
    }
  }
}

}  // namespace pixchain
