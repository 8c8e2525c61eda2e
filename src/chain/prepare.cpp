#include "chain/prepare.hpp"

#include <algorithm>
#include <vector>

#include "util/parallel.hpp"

namespace pixchain {

namespace {

constexpr uint64_t kOddBits = 0xaaaaaaaaaaaaaaaaull;

void clear_border_columns(uint64_t* row, int width) {
  row[0] &= ~uint64_t{1};
  row[(width - 1) >> 6] &= ~(uint64_t{1} << ((width - 1) & 63));
}

void clear_border(BitMap& bits) {
  std::fill_n(bits.row(0), bits.used_words(), 0);
  std::fill_n(bits.row(bits.height - 1), bits.used_words(), 0);
  for (int y = 0; y < bits.height; ++y) clear_border_columns(bits.row(y), bits.width);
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

// Packs and sweeps a map's rows as clean would, in blocks of rows that are
// packed and swept at once. A block starts from a guess of the swept row
// above it: the rows above it swept from a few rows up, the row above
// those taken as it was packed. A pixel's fate depends on the rows above
// it through the pixels already deleted there, which on maps reaches a
// row or three, so the guess is mostly right; it is checked once every block is done, in
// order, and where it was wrong the block's rows are swept again from the
// right row until a row comes out as it was.
class BlockSweep {
 public:
  // per_row, when given, gets the set pixels of each swept row.
  BlockSweep(const EdgeMapView& map, BitMap& bits, int guess_rows, std::vector<size_t>* per_row)
      : map_(map), bits_(bits), words_(bits.used_words()), guess_rows_(guess_rows), per_row_(per_row) {}

  // Rows [first, end), swept below the swept row `above`.
  void sweep(int first, int end, const uint64_t* above) {
    std::vector<uint64_t> last_below(row_size());
    pack(first, bits_.row(first));
    for (int y = first; y < end; ++y) {
      uint64_t* below = y + 1 < end ? bits_.row(y + 1) : last_below.data();
      pack(y + 1, below);
      sweep_corners(y == first ? above : bits_.row(y - 1), bits_.row(y), below, words_);
      count(y);
    }
  }

  // The swept row first - 1 as the block starting at `first` guesses it.
  std::vector<uint64_t> guess_above(int first) {
    std::vector<uint64_t> above(row_size()), row(row_size()), below(row_size());
    const int start = std::max(1, first - guess_rows_);
    pack(start - 1, above.data());
    pack(start, row.data());
    for (int y = start; y < first; ++y) {
      pack(y + 1, below.data());
      sweep_corners(above.data(), row.data(), below.data(), words_);
      std::swap(above, row);
      std::swap(row, below);
    }
    return above;
  }

  // The block [first, end) swept again below the right row first - 1,
  // when its guess was another.
  void correct(int first, int end, const std::vector<uint64_t>& guess) {
    if (std::equal(guess.begin(), guess.begin() + words_, bits_.row(first - 1))) return;
    std::vector<uint64_t> row(row_size()), below(row_size());
    pack(first, row.data());
    for (int y = first; y < end; ++y) {
      pack(y + 1, below.data());
      sweep_corners(bits_.row(y - 1), row.data(), below.data(), words_);
      if (std::equal(row.begin(), row.begin() + words_, bits_.row(y))) return;  // the rows below it are right
      std::copy_n(row.begin(), words_, bits_.row(y));
      count(y);
      std::swap(row, below);
    }
  }

 private:
  size_t row_size() const { return static_cast<size_t>(bits_.words_per_row); }

  // While the row is at hand: a pass of its own would read the bits again.
  void count(int y) {
    if (per_row_) (*per_row_)[static_cast<size_t>(y)] = count_in_row(bits_, y);
  }

  // Row y as packed with the border cleared; the rows after the used words
  // stay zero.
  void pack(int y, uint64_t* words) const {
    if (y <= 0 || y >= bits_.height - 1) {
      std::fill_n(words, words_, 0);
      return;
    }
    pack_row(map_, y, words);
    clear_border_columns(words, bits_.width);
  }

  const EdgeMapView& map_;
  BitMap& bits_;
  ptrdiff_t words_;
  int guess_rows_;
  std::vector<size_t>* per_row_;
};

}  // namespace

BitMap pack_and_clean(const EdgeMapView& map, int threads, CleanBlocks limits, std::vector<size_t>* per_row) {
  BitMap bits = zeroed_bits(map.width, map.height);
  if (per_row) per_row->assign(static_cast<size_t>(std::max(bits.height, 0)), 0);
  if (!bits.has_interior()) return bits;
  const int interior = bits.height - 2;
  const int blocks = threads > 1 && int64_t{bits.width} * bits.height >= limits.min_pixels
                         ? std::clamp(interior / std::max(1, limits.rows), 1, 4 * threads)
                         : 1;
  const auto first_row = [&](int block) { return 1 + static_cast<int>(int64_t{interior} * block / blocks); };
  BlockSweep sweep(map, bits, std::max(0, limits.guess_rows), per_row);
  std::vector<std::vector<uint64_t>> guesses(static_cast<size_t>(blocks));
  const std::vector<uint64_t> border(static_cast<size_t>(bits.words_per_row));
  run_parallel(
      threads, blocks,
      [&](int block) {
        std::vector<uint64_t>& guess = guesses[static_cast<size_t>(block)];
        guess = block == 0 ? border : sweep.guess_above(first_row(block));
        sweep.sweep(first_row(block), first_row(block + 1), guess.data());
      },
      Start::apart);
  for (int block = 1; block < blocks; ++block) sweep.correct(first_row(block), first_row(block + 1), guesses[static_cast<size_t>(block)]);
  return bits;
}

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
      const uint64_t around = up[j] | from_left(up + j) | from_right(up + j) | down[j] | from_left(down + j) | from_right(down + j) |
                              from_left(row + j) | from_right(row + j);
      row[j] &= around;
    }
  }
}

}  // namespace pixchain
