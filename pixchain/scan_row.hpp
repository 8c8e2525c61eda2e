// The inner loop of every sweep: visit the set bytes of row[begin, end) in
// order, a word of eight bytes at a time: a word of zeros costs one test,
// and inside a word the scan jumps from set byte to set byte. The visitor
// may clear the byte it is given and any other byte (never set one); a byte
// cleared ahead of the scan is not visited.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pix {

static_assert(std::endian::native == std::endian::little, "the word scan takes the first byte as the lowest");

inline uint64_t load_word(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// One bit (the top bit of its byte) for every non-zero byte of a word.
inline uint64_t nonzero_bytes(uint64_t word) {
  constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
  return (((word & low7) + low7) | word) & ~low7;
}

template <class Visit>
inline void for_each_set(uint8_t* row, int begin, int end, Visit&& visit) {
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    uint64_t set = nonzero_bytes(load_word(row + x));
    while (set != 0) {
      uint8_t* p = row + x + std::countr_zero(set) / 8;
      set &= set - 1;
      if (*p != 0) visit(p);  // an earlier visit may have cleared it
    }
  }
  for (; x < end; ++x)
    if (row[x] != 0) visit(row + x);
}

}  // namespace pix
