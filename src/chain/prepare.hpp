// Preparation of an edge map before tracing, on its bits. Both only delete
// pixels.
//
// `clean` clears the border (row 0, the last row, column 0, the last column)
// and then sweeps the interior row by row, left to right, deleting a set
// pixel when both pixels of one of the pairs N+W, W+S, S+E, E+N are set as
// they are at that moment: N and W were already swept, S and E not yet. That
// order is what keeps two pixels of a 2x2 block and the ring of a plus sign.
// Afterwards every set pixel has its whole 3x3 neighbourhood inside the map,
// which the tracer relies on.
//
// `remove_isolated` deletes every set interior pixel with no set 8-neighbour
// (in `rows` only, when a band of them is given).
#pragma once

#include <vector>

#include "chain/bitmap.hpp"
#include "image/image.hpp"

namespace pixchain {

void clean(BitMap& bits);

// pack_set_pixels and then clean, in one pass over the rows, on up to
// `threads` threads: blocks of `rows` rows or more at once when the map
// has min_pixels or more, each starting from a guess of the swept row
// above it made from guess_rows rows (checked, and mended where wrong).
// The tests change them to try small maps and wrong guesses. With
// per_row, the set pixels of each row of the result too.
struct CleanBlocks {
  int64_t min_pixels = kThreadedPixels;
  int rows = 256;
  int guess_rows = 16;
};
BitMap pack_and_clean(const EdgeMapView& map, int threads = 1, CleanBlocks limits = {}, std::vector<size_t>* per_row = nullptr);
void remove_isolated(BitMap& bits, Rows rows = {});

}  // namespace pixchain
