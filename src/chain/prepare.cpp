#include "chain/prepare.hpp"

#include <algorithm>

namespace pixchain {

namespace {

constexpr uint64_t kOddBits = 0xaaaaaaaaaaaaaaaaull;

void clear_border(BitMap& bits) {
  const int last = bits.width - 1;
  std::fill_n(bits.row(0), bits.used_words(), 0);
  std::fill_n(bits.row(bits.height - 1), bits.used_words(), 0);
  for (int y = 0; y < bits.height; ++y) {
    uint64_t* words = bits.row(y);
    words[0] &= ~uint64_t{1};
    words[last >> 6] &= ~(uint64_t{1} << (last & 63));
  }
}

// The sweep of one row, 64 pixels a word. With A = N | S, a pixel goes when
// A and one of W, E is set:
//   kept[x] = set[x] & !(A[x] & set[x+1]) & !(A[x] & kept[x-1]).
// The first two terms are b[x], known for the whole word at once; then
// kept[x] = b[x] & !(A[x] & kept[x-1]). Where A and b are both set (m), kept
// alternates along each run of m, starting from the opposite of kept before
// the run, which is b there. So the pixels kept in a run are those of one
// parity: odd when the run starts at an odd x after a clear b, or at an even
// x after a set one. Adding a flag at the start of each odd-phase run clears
// that run (the carry runs to its end, across words too), which marks it.
void sweep_corners(const uint64_t* north, uint64_t* row, const uint64_t* south, ptrdiff_t words) {
  uint64_t b_before = 0, m_before = 0, carry = 0;
  for (ptrdiff_t j = 0; j < words; ++j) {
    const uint64_t set = row[j];
    const uint64_t a = north[j] | south[j];
    if (set == 0) {
      b_before = m_before = carry = 0;
      continue;
    }
    const uint64_t east = set >> 1 | row[j + 1] << 63;
    const uint64_t b = set & ~(east & a);
    const uint64_t m = a & b;
    const uint64_t b_left = b << 1 | b_before;
    const uint64_t starts = m & ~(m << 1 | m_before);
    const uint64_t odd_phase = starts & (kOddBits ^ b_left);
    uint64_t sum;
    const bool out = __builtin_add_overflow(m, odd_phase, &sum);
    const bool out2 = __builtin_add_overflow(sum, carry, &sum);
    const uint64_t odd_runs = m & ~sum;
    row[j] = (b & ~m) | (odd_runs & kOddBits) | (m & ~odd_runs & ~kOddBits);
    carry = out | out2;
    b_before = b >> 63;
    m_before = m >> 63;
  }
}

}  // namespace

void clean(BitMap& bits) {
  if (bits.width <= 0 || bits.height <= 0) return;
  clear_border(bits);
  if (!bits.has_interior()) return;
  const ptrdiff_t words = bits.used_words();
  for (int y = 1; y < bits.height - 1; ++y) sweep_corners(bits.row(y - 1), bits.row(y), bits.row(y + 1), words);
}

// Deleting an isolated pixel changes no other pixel's test, so a whole word
// is tested and cleared at once.
void remove_isolated(BitMap& bits, Rows rows) {
  if (!bits.has_interior()) return;
  const ptrdiff_t words = bits.used_words();
  const int end = std::min(rows.end, bits.height - 1);
  for (int y = std::max(rows.first, 1); y < end; ++y) {
    const uint64_t* up = bits.row(y - 1);
    uint64_t* row = bits.row(y);
    const uint64_t* down = bits.row(y + 1);
    for (ptrdiff_t j = 0; j < words; ++j) {
      if (row[j] == 0) continue;
      const uint64_t around = up[j] | from_left(up + j) | from_right(up + j) | down[j] | from_left(down + j) |
                              from_right(down + j) | from_left(row + j) | from_right(row + j);
      row[j] &= around;
    }
  }
}

}  // namespace pixchain
