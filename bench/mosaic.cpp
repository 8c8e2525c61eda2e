// mosaic: a large edge map made of real ones, tile after tile in rows, each
// map in turn, mirrored in one way or both so that no tile's neighbours
// repeat at once; the last row and column of tiles are cut at the edge.
//
//   mosaic SIZE OUT.pgm TILE.pgm...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/pgm.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mosaic SIZE OUT.pgm TILE.pgm...\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  std::vector<pixchain::CharImage> tiles;
  for (int i = 3; i < argc; ++i) tiles.push_back(pixchain::read_pgm(argv[i]));
  pixchain::CharImage map = pixchain::malloc_char_image(size, size);
  size_t k = 0;
  for (int top = 0; top < size;) {
    int row_height = 0;
    for (int left = 0; left < size; ++k) {
      const pixchain::CharImage& tile = tiles[k % tiles.size()];
      const bool mirror_x = (k / tiles.size()) % 2, mirror_y = (k / (2 * tiles.size())) % 2;
      for (int y = 0; y < tile.height && top + y < size; ++y)
        for (int x = 0; x < tile.width && left + x < size; ++x)
          map.at(top + y, left + x) = tile.at(mirror_y ? tile.height - 1 - y : y, mirror_x ? tile.width - 1 - x : x);
      left += tile.width;
      row_height = std::max(row_height, tile.height);
    }
    top += row_height;
  }
  pixchain::write_pgm(map, argv[2], size, size);
  return 0;
}
