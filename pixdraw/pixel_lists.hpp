// Reading the pixel list files that pixchain writes, and drawing them.
//
//   pixel | pixel_float               the header line
//   list:  N                          a list head, then its point lines
//   x y                               "%4.0f %4.0f" or "%f %f"
//   -1 0                              between two lists
//   -1 -1                             the terminator, always last
//
// Failures throw Fatal on standard error, naming the file and line:
// "pixdraw: NAME:LINE: what\n".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.hpp"

namespace pix {

struct ListPoint {
  double x, y;
  int line;  // where it stands in the file, for messages
};

struct PixelList {
  int64_t list_no = 0;
  std::vector<ListPoint> points;
};

struct PixelListFile {
  bool float_header = false;
  std::vector<PixelList> lists;
};

PixelListFile read_pixel_lists(std::string_view text, const std::string& name);

// Sets the pixel of every point: column x, row round(y * aspect_ratio). The
// value is the pixel's value in `magnitudes` when given, else 255. A point
// outside the canvas is an error.
void draw_lists(const PixelListFile& file, const std::string& name, float aspect_ratio, const CharImage* magnitudes,
                CharImage& canvas);

}  // namespace pix
