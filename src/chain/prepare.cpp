#include "chain/prepare.hpp"

#include <cstring>

#include "chain/scan_row.hpp"

namespace pixchain {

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
    const bool corner = (n & west) | (west & s) | (s & east) | (east & n);
    *p = static_cast<uint8_t>(*p & (corner ? 0 : 0xff));
  });
}

bool isolated(const uint8_t* p, ptrdiff_t w) {
  return (p[-w - 1] | p[-w] | p[-w + 1] | p[-1] | p[1] | p[w - 1] | p[w] | p[w + 1]) == 0;
}

// Deleting an isolated pixel changes no other pixel's test, so eight pixels
// are tested and deleted at once.
// The run calls it after the open pass, on a map that is mostly zeros.
void sweep_isolated(CharImage& image, int y) {
  const ptrdiff_t w = image.width;
  uint8_t* row = image.row(y);
  int x = 1;
  for (; (x = skip_zeros(row, x, image.width - 1)) + 8 <= image.width - 1; x += 8) {
    const uint64_t word = load_word(row + x);
    if (word == 0) continue;
    const uint64_t doomed = bytes_equal(neighbour_counts(row + x, w), 0) & nonzero_bytes(word);
    if (doomed == 0) continue;
    const uint64_t kept = word & ~((doomed >> 7) * 0xff);
    std::memcpy(row + x, &kept, sizeof kept);
  }
  for (; x < image.width - 1; ++x)
    if (row[x] != 0 && isolated(row + x, w)) row[x] = 0;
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

}  // namespace pixchain
