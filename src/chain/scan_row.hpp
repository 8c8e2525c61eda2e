// The inner loop of every sweep: visit the set bytes of row[begin, end) in
// order, a word of eight bytes at a time: a word of zeros costs one test,
// and inside a word the scan jumps from set byte to set byte. The visitor
// may clear the byte it is given and any other byte (never set one); a byte
// cleared ahead of the scan is not visited.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pixchain {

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

// The number of set 8-neighbours of each of the eight pixels p[0..7], one
// count per byte. The eight pixels and their neighbourhoods must lie inside
// the image: p - w - 1 and p + w + 8 included.
inline uint64_t neighbour_counts(const uint8_t* p, ptrdiff_t w) {
  auto ones = [](const uint8_t* q) { return nonzero_bytes(load_word(q)) >> 7; };
  return ones(p - w - 1) + ones(p - w) + ones(p - w + 1) + ones(p - 1) + ones(p + 1) + ones(p + w - 1) + ones(p + w) +
         ones(p + w + 1);
}

// The top bit of each byte of `counts` that equals `n` (0 .. 8).
inline uint64_t bytes_equal(uint64_t counts, uint64_t n) {
  return ~nonzero_bytes(counts ^ (n * 0x0101010101010101ull)) & 0x8080808080808080ull;
}

// Past the runs of 32 zero bytes from x on (stopping before `end`).
inline int skip_zeros(const uint8_t* row, int x, int end) {
  while (x + 32 <= end && (load_word(row + x) | load_word(row + x + 8) | load_word(row + x + 16) | load_word(row + x + 24)) == 0)
    x += 32;
  return x;
}

// kSparse: the row is expected to be mostly zeros (the passes after the
// open pass), so runs of 32 zero bytes are skipped first; on a dense map
// that test costs more than it saves.
template <bool kSparse = false, class Visit>
inline void for_each_set(uint8_t* row, int begin, int end, Visit&& visit) {
  int x = begin;
  for (; (x = kSparse ? skip_zeros(row, x, end) : x) + 8 <= end; x += 8) {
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

// The number of set bytes in `size` bytes from `p`.
inline size_t count_set(const uint8_t* p, size_t size) {
  size_t count = 0, i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = load_word(p + i);
    if (word != 0) count += ((nonzero_bytes(word) >> 7) * 0x0101010101010101ull) >> 56;
  }
  for (; i < size; ++i) count += p[i] != 0;
  return count;
}

}  // namespace pixchain
