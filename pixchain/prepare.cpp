/*
 * Prepares the edge map in place for the two tracing passes: clean runs before the open pass,
 * remove_isolated between the passes. Both sweeps visit interior pixels only, so their neighbour
 * reads stay inside the image.
 */
#include "pixchain/prepare.hpp"

#include <cstring>

#include "pixchain/scan_row.hpp"

namespace pix {

namespace {

void clear_border(CharImage& image) {
  const int width = image.width, height = image.height;
  for (int y = 0; y < height; ++y) {
    image.at(y, width - 1) = 0;
    image.at(y, 0) = 0;
  }
  std::memset(image.row(height - 1), 0, static_cast<size_t>(width));
  std::memset(image.row(0), 0, static_cast<size_t>(width));
}

void sweep_corners(CharImage& image, int y) {
  const ptrdiff_t w = image.width;
  for_each_set(image.row(y), 1, image.width - 1, [w](uint8_t* p) {
    const bool n = p[-w] != 0, s = p[w] != 0, west = p[-1] != 0, east = p[1] != 0;
    // A corner has a set vertical and a set horizontal neighbour, which touch diagonally without
    // it: of (1,1), (2,1), (2,2) only (2,1) goes. Deletions count at once for the pixels visited
    // later, so a staircase thins without breaking.
    const bool corner = (n & west) | (west & s) | (s & east) | (east & n);
    *p = static_cast<uint8_t>(*p & (corner ? 0 : 0xff));
  });
}

void sweep_isolated(CharImage& image, int y) {
  const ptrdiff_t w = image.width;
  for_each_set(image.row(y), 1, image.width - 1, [w](uint8_t* p) {
    if ((p[-w - 1] | p[-w] | p[-w + 1] | p[-1] | p[1] | p[w - 1] | p[w] | p[w + 1]) == 0) *p = 0;
  });
}

bool has_interior(const CharImage& image) { return image.width >= 3 && image.height >= 3; }

}  // namespace

void clean(CharImage& image) {
  if (image.width <= 0 || image.height <= 0) return;
  clear_border(image);
  if (!has_interior(image)) return;
  for (int y = 1; y < image.height - 1; ++y) sweep_corners(image, y);
}

void remove_isolated(CharImage& image) {
  if (!has_interior(image)) return;
  for (int y = 1; y < image.height - 1; ++y) sweep_isolated(image, y);
}

}  // namespace pix
