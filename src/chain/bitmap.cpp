/*
 * Turns byte-per-pixel edge maps into bit maps, one bit per pixel with the lowest bit leftmost,
 * and counts or clears pixels by them. Packing and pixel counting both take 64 bytes at a time
 * through the same test for nonzero, then finish each row bytewise. Large inputs are split into
 * parts that run at once, and results do not depend on the thread count.
 */
#include "chain/bitmap.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/parallel.hpp"
#include "image/image.hpp"

namespace pixchain {

namespace {

// A count over [0, n) as the sum of count(first, end) over parts of it,
// taken on up to `threads` threads (one: the whole at once).
constexpr size_t kCountParts = 64;

// Neighbouring parts share a boundary, so nothing is lost or counted twice: with n = 100, part 0
// is [0, 1) and part 1 is [1, 3). Below 64 items some parts are empty, so count must accept first
// == end.
template <class Count>
size_t sum_over_parts(int threads, size_t n, const Count& count) {
  if (threads <= 1) return count(0, n);
  std::atomic<size_t> sum{0};
  run_parallel(threads, static_cast<int>(kCountParts),
      [&](int part) { sum += count(n * static_cast<size_t>(part) / kCountParts, n * static_cast<size_t>(part + 1) / kCountParts); });
  return sum.load();
}

}  // namespace

// Reads all 64 bytes from p, which need no alignment; callers must finish shorter row ends
// themselves.
uint64_t set_bits_64(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    zeros |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * k);
  }
  // The compare marks bytes equal to zero, so the mask is inverted to give the set ones.
  return ~zeros;
#else
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= static_cast<uint64_t>(p[i] != 0) << i;
  return bits;
#endif
}

// If either dimension is zero or negative, both become 0.
BitMap zeroed_bits(int width, int height) {
  BitMap bits;
  bits.width = width > 0 && height > 0 ? width : 0;
  bits.height = bits.width > 0 ? height : 0;
  bits.words_per_row = bits.used_words() + 1;
  bits.storage.resize(static_cast<size_t>(bits.words_per_row * bits.height + 2));
  return bits;
}

void pack_row(const EdgeMapView& map, int y, uint64_t* words) {
  const uint8_t* pixels = map.data + y * map.stride;
  int x = 0;
  for (; x + 64 <= map.width; x += 64) words[x >> 6] = set_bits_64(pixels + x);
  // At width 70 the loop stops at x = 64 and pixels 64 to 69 fill bits 0 to 5. The bits above stay
  // zero, which count_set_bits relies on since it counts whole words.
  uint64_t tail = 0;
  for (int i = 0; x + i < map.width; ++i) tail |= static_cast<uint64_t>(pixels[x + i] != 0) << i;
  if (x < map.width) words[x >> 6] = tail;
}

BitMap pack_set_pixels(const EdgeMapView& map, int threads) {
  BitMap bits = zeroed_bits(map.width, map.height);
  const auto pack_rows = [&](int first, int end) {
    for (int y = first; y < end; ++y) pack_row(map, y, bits.row(y));
  };
  // In blocks of rows when threads are given and the map is large: the
  // first touch of its pages is then shared out too.
  constexpr int kBlocks = 64;
  // Blocks write separate rows, so they need no locking.
  if (threads > 1 && int64_t{bits.width} * bits.height >= kThreadedPixels && bits.height >= 4 * kBlocks) {
    run_parallel(threads, kBlocks, [&](int block) {
      pack_rows(static_cast<int>(int64_t{bits.height} * block / kBlocks), static_cast<int>(int64_t{bits.height} * (block + 1) / kBlocks));
    });
  } else {
    pack_rows(0, bits.height);
  }
  return bits;
}

size_t count_set_pixels(const EdgeMapView& map, int threads) {
  const auto count_rows = [&](int first, int end) {
    size_t count = 0;
    for (int y = first; y < end && map.width > 0; ++y) {
      const uint8_t* pixels = map.data + y * map.stride;
      int x = 0;
      for (; x + 64 <= map.width; x += 64) count += count_bits(set_bits_64(pixels + x));
      for (; x < map.width; ++x) count += pixels[x] != 0;
    }
    return count;
  };
  const bool at_once = threads > 1 && int64_t{map.width} * map.height >= kThreadedPixels && map.height >= static_cast<int>(kCountParts);
  return sum_over_parts(at_once ? threads : 1, static_cast<size_t>(std::max(map.height, 0)),
      [&](size_t first, size_t end) { return count_rows(static_cast<int>(first), static_cast<int>(end)); });
}

void clear_unset_pixels(const BitMap& bits, CharImage& image) {
  for (int y = 0; y < bits.height; ++y)
    for (int x = 0; x < bits.width; ++x)
      if (!bits.test(x, y)) image.at(y, x) = 0;
}

// Counts the spare words of the storage too, so these must be zero for the result to equal the
// number of set pixels.
size_t count_set_bits(const BitMap& bits, int threads) {
  const auto count_words = [&](size_t first, size_t end) {
    size_t count = 0;
    for (size_t i = first; i < end; ++i) count += count_bits(bits.storage[i]);
    return count;
  };
  const size_t words = bits.storage.size();
  return sum_over_parts(words >= (size_t{1} << 18) ? threads : 1, words, count_words);
}

}  // namespace pixchain
