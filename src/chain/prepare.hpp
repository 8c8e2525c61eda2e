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

#include "chain/bitmap.hpp"

namespace pixchain {

void clean(BitMap& bits);
void remove_isolated(BitMap& bits, Rows rows = {});

}  // namespace pixchain
