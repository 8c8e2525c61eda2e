// The set pixels of an edge map, one bit each: what preparation and tracing
// change. The magnitudes stay where they are, in the caller's map, and are
// only read.
//
// Bit x of row y is bit x % 64 of words[y][x / 64] (byte x / 8, bit x % 8,
// on this little-endian machine). Every row ends in a zero word and a zero
// word comes before the first row, so a word's neighbours to the left and
// right can always be read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "pixchain/image.hpp"

namespace pixchain {

static_assert(std::endian::native == std::endian::little, "bit x of a row is bit x % 8 of its byte x / 8");

struct BitMap {
  int width = 0;
  int height = 0;
  ptrdiff_t words_per_row = 0;
  Pixels<uint64_t> storage;

  uint64_t* row(int y) { return storage.data() + 1 + y * words_per_row; }
  const uint64_t* row(int y) const { return storage.data() + 1 + y * words_per_row; }
  uint8_t* row_bytes(int y) { return reinterpret_cast<uint8_t*>(row(y)); }
  bool test(int x, int y) const { return (row(y)[x >> 6] >> (x & 63)) & 1; }
  // Words of pixels 0 .. width-1 (the zero word after them not counted).
  ptrdiff_t used_words() const { return (width + 63) / 64; }
};

// A bit for every non-zero pixel of `map`. Throws std::bad_alloc.
BitMap pack_set_pixels(const EdgeMapView& map);

// The pixels of `image` whose bits are clear set to 0 (the others keep
// their values): what the passes did, as an edge map.
void clear_unset_pixels(const BitMap& bits, CharImage& image);

// Number of set bits.
size_t count_set_bits(const BitMap& bits);

// The word of 64 pixels to the left (bit i is pixel i - 1) and to the right
// (bit i is pixel i + 1) of word `w` of a row, from its neighbour words.
inline uint64_t from_left(const uint64_t* w) { return w[0] << 1 | w[-1] >> 63; }
inline uint64_t from_right(const uint64_t* w) { return w[0] >> 1 | w[1] << 63; }

}  // namespace pixchain
