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
#include <vector>

#include "util/zeroed.hpp"
#include "pixchain/image.hpp"

namespace pixchain {

static_assert(std::endian::native == std::endian::little, "bit x of a row is bit x % 8 of its byte x / 8");

struct BitMap {
  int width = 0;
  int height = 0;
  ptrdiff_t words_per_row = 0;
  std::vector<uint64_t, ZeroedAllocator<uint64_t>> storage;

  // A map of bits of this one's size, every bit clear.
  BitMap cleared_like() const {
    BitMap empty;
    empty.width = width;
    empty.height = height;
    empty.words_per_row = words_per_row;
    empty.storage.resize(storage.size());
    return empty;
  }

  uint64_t* row(int y) { return storage.data() + 1 + y * words_per_row; }
  const uint64_t* row(int y) const { return storage.data() + 1 + y * words_per_row; }
  uint8_t* row_bytes(int y) { return reinterpret_cast<uint8_t*>(row(y)); }
  bool test(int x, int y) const { return (row(y)[x >> 6] >> (x & 63)) & 1; }
  // Words of pixels 0 .. width-1 (the zero word after them not counted).
  ptrdiff_t used_words() const { return (width + 63) / 64; }
  // Pixels that are not on the border, which is all the passes look at.
  bool has_interior() const { return width >= 3 && height >= 3; }
};

// Rows [first, end) of the interior; every pass takes such a band of rows,
// by default all of them.
struct Rows {
  int first = 1;
  int end = INT32_MAX;
};

// Bit i set for every non-zero byte of pixels[0..63].
uint64_t set_bits_64(const uint8_t* pixels);

// The number of non-zero pixels of `map`, on up to `threads` threads.
size_t count_set_pixels(const EdgeMapView& map, int threads = 1);

// A map of bits for a map of this size, every bit clear.
BitMap zeroed_bits(int width, int height);
// Row y of `map` as bits, into the used words of a row of a map of its size.
void pack_row(const EdgeMapView& map, int y, uint64_t* words);

// A bit for every non-zero pixel of `map`, on up to `threads` threads.
// Throws std::bad_alloc.
BitMap pack_set_pixels(const EdgeMapView& map, int threads = 1);

// The pixels of `image` whose bits are clear set to 0 (the others keep
// their values): what the passes did, as an edge map.
void clear_unset_pixels(const BitMap& bits, CharImage& image);

// Set bits of a word, without counting on a popcount instruction.
inline size_t count_bits(uint64_t word) {
  word -= (word >> 1) & 0x5555555555555555ull;
  word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
  word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<size_t>((word * 0x0101010101010101ull) >> 56);
}

// The set pixels of row y.
inline size_t count_in_row(const BitMap& bits, int y) {
  size_t count = 0;
  for (ptrdiff_t j = 0; j < bits.used_words(); ++j) count += count_bits(bits.row(y)[j]);
  return count;
}

// Number of set bits, on up to `threads` threads.
size_t count_set_bits(const BitMap& bits, int threads = 1);

// Pixels x-1 .. x+1 of a row's bytes as three bits (1 <= x < width), read
// as single bytes: a wider load over a byte just written would wait for
// the store.
inline unsigned three_around(const uint8_t* row, int x) {
  const int first = x - 1;
  return ((unsigned{row[first >> 3]} | unsigned{row[(x + 1) >> 3]} << 8) >> (first & 7)) & 7;
}

// The word of 64 pixels to the left (bit i is pixel i - 1) and to the right
// (bit i is pixel i + 1) of word `w` of a row, from its neighbour words.
inline uint64_t from_left(const uint64_t* w) { return w[0] << 1 | w[-1] >> 63; }
inline uint64_t from_right(const uint64_t* w) { return w[0] >> 1 | w[1] << 63; }

}  // namespace pixchain
