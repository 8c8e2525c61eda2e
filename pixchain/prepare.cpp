#include "pixchain/prepare.hpp"

#include <cstring>

#include "pixchain/scan_row.hpp"

namespace pix {

void clean(CharImage& image) {
  const int width = image.width;
  const int height = image.height;
  if (width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    image.at(y, width - 1) = 0;
    image.at(y, 0) = 0;
  }
  std::memset(image.row(height - 1), 0, static_cast<size_t>(width));
  std::memset(image.row(0), 0, static_cast<size_t>(width));
  if (width < 3 || height < 3) return;

  const ptrdiff_t w = width;
  for (int y = 1; y < height - 1; ++y) {
    uint8_t* row = image.row(y);
    for_each_set(row, 1, width - 1, [&](uint8_t* p) {
      const bool n = p[-w] != 0, s = p[w] != 0, west = p[-1] != 0, east = p[1] != 0;
      if ((n && west) || (west && s) || (s && east) || (east && n)) *p = 0;
    });
  }
}

void remove_isolated(CharImage& image) {
  const int width = image.width;
  const int height = image.height;
  if (width < 3 || height < 3) return;
  const ptrdiff_t w = width;
  for (int y = 1; y < height - 1; ++y) {
    uint8_t* row = image.row(y);
    for_each_set(row, 1, width - 1, [&](uint8_t* p) {
      if ((p[-w - 1] | p[-w] | p[-w + 1] | p[-1] | p[1] | p[w - 1] | p[w] | p[w + 1]) == 0) *p = 0;
    });
  }
}

}  // namespace pix
