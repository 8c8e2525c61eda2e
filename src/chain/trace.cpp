#include "chain/trace.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "chain/scan_row.hpp"

namespace pixchain {

int32_t round2(float v) {
  const double r = std::floor(static_cast<double>(v) + 0.5);
  if (std::isnan(r)) return 0;
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(r);
}

namespace {

// Neighbour order of the walk: the left column top to bottom, up, down, the
// right column top to bottom.
constexpr int kDx[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kDy[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

struct Walker {
  uint8_t* base;
  uintptr_t size;
  ptrdiff_t width;
  ptrdiff_t offsets[8];

  explicit Walker(CharImage& image) : base(image.pixels.data()), size(image.pixels.size()), width(image.width) {
    for (int k = 0; k < 8; ++k) offsets[k] = kDy[k] * static_cast<ptrdiff_t>(image.width) + kDx[k];
  }

  void walk(uint8_t* p, int32_t x, int32_t row, Tracer& tracer, Pass pass, ChainSink& sink) const {
    Chain chain;
    chain.list_no = ++tracer.list_no;
    chain.pass = pass;
    if (tracer.record_values) {
      follow<true, true>(p, x, row, tracer, chain);
    } else if (tracer.record_points) {
      follow<false, true>(p, x, row, tracer, chain);
    } else {
      follow<false, false>(p, x, row, tracer, chain);
    }
    sink.take(chain);
  }

  // The walk keeps its state in locals: the map is written through a byte
  // pointer, which may alias anything the compiler cannot see is private.
  // Its neighbour reads are single bytes on purpose: a wider load over a
  // byte just erased would wait for the store.
  template <bool kRecordValues, bool kRecordPoints>
  void follow(uint8_t* p, int32_t x, int32_t row, Tracer& tracer, Chain& chain) const {
    const uint8_t* const map = base;
    const uintptr_t map_size = size;
    const ptrdiff_t w = width;
    ptrdiff_t step[8];
    for (int k = 0; k < 8; ++k) step[k] = offsets[k];
    Pixels<Point>& points = tracer.store.points ? *tracer.store.points : tracer.points;
    Pixels<uint8_t>& values = tracer.store.values ? *tracer.store.values : tracer.values;
    const size_t point_base = tracer.store.points ? points.size() : 0;
    const size_t value_base = tracer.store.values ? values.size() : 0;
    Point* out = points.data() + point_base;
    uint8_t* value_out = values.data() + value_base;
    size_t n = 0, room = 0;
    if constexpr (kRecordPoints) room = points.size() - point_base;
    if constexpr (kRecordValues) room = std::min(room, values.size() - value_base);
    int64_t weight = 0;
    for (;;) {
      if constexpr (kRecordPoints) {
        if (n == room) {
          room = grown_room(n, points.capacity() - point_base, map, map_size);
          points.resize(point_base + room);
          out = points.data() + point_base;
          if constexpr (kRecordValues) {
            values.resize(value_base + room);
            value_out = values.data() + value_base;
          }
        }
        out[n] = {x, row};
        if constexpr (kRecordValues) value_out[n] = *p;
      }
      ++n;
      weight += *p;
      *p = 0;
      const uint64_t set = ring_of(p, w);
      if (set == 0) break;
      const int k = std::countr_zero(set) / 8;
      p += step[k];
      // Curves keep their direction: fetch the row eight steps ahead, which
      // on a large map are far from anything the scan has touched.
      const uintptr_t ahead = static_cast<uintptr_t>(p - map) + static_cast<uintptr_t>(8 * step[k]);
      if (ahead < map_size) __builtin_prefetch(map + ahead);
      if constexpr (kRecordPoints) {
        x += kDx[k];
        row += kDy[k];
      }
    }
    chain.length = static_cast<int64_t>(n);
    chain.weight = weight;
    if constexpr (kRecordPoints) {
      if (tracer.store.points) points.resize(point_base + n);
      chain.points = {points.data() + point_base, n};
    }
    if constexpr (kRecordValues) {
      if (tracer.store.values) values.resize(value_base + n);
      chain.values = {values.data() + value_base, n};
    }
  }

  // Room for a chain that has filled `n` points: twice as much, within what
  // is reserved already while that lasts (a store's reserve is taken a
  // little at a time, so that each chain costs what it holds); past
  // kCountAbove points exactly the most it can still take, all the pixels
  // still set, so that a long chain is never copied to a buffer twice its
  // size (the one count is cheap beside it).
  static size_t grown_room(size_t n, size_t reserved, const uint8_t* map, size_t map_size) {
    constexpr size_t kCountAbove = size_t{1} << 20;
    const size_t doubled = std::max<size_t>(16, 2 * n);
    if (reserved > n) return std::min(reserved, doubled);
    if (2 * n > kCountAbove) return n + count_set(map, map_size);
    return std::max<size_t>(1024, doubled);
  }

  // Spelled out against the rows above and below, so that the compiler
  // addresses all eight from three registers.
  static uint64_t ring_of(const uint8_t* p, ptrdiff_t w) {
    const uint8_t* up = p - w;
    const uint8_t* down = p + w;
    const uint64_t ring = uint64_t{up[-1]} | uint64_t{p[-1]} << 8 | uint64_t{down[-1]} << 16 | uint64_t{up[0]} << 24 |
                          uint64_t{down[0]} << 32 | uint64_t{up[1]} << 40 | uint64_t{p[1]} << 48 | uint64_t{down[1]} << 56;
    return nonzero_bytes(ring);
  }

  // The eight neighbours as one word, byte k for the k-th of the walk's
  // order, with the top bit of each set one's byte set: the first set
  // neighbour is the lowest bit, and no branch depends on which one it is.
  uint64_t set_neighbours(const uint8_t* p) const { return ring_of(p, width); }
};

bool is_end_point(const Walker& walker, const uint8_t* p) {
  const uint64_t set = walker.set_neighbours(p);
  return set != 0 && (set & (set - 1)) == 0;  // exactly one
}

// The open pass scans eight pixels at a time for end points. A walk changes
// the map, so after one the rest of the word is looked at afresh: it may
// have cleared pixels of it or left new end points in it.
void scan_open_row(Walker& walker, CharImage& image, int y, Tracer& tracer, ChainSink& sink) {
  const ptrdiff_t w = image.width;
  uint8_t* row = image.row(y);
  const int end = image.width - 1;
  int x = 1;
  for (; x + 8 <= end; x += 8) {
    const uint64_t word = load_word(row + x);
    if (word == 0) continue;
    uint64_t ends = bytes_equal(neighbour_counts(row + x, w), 1) & nonzero_bytes(word);
    while (ends != 0) {
      const int i = std::countr_zero(ends) / 8;
      walker.walk(row + x + i, x + i, y, tracer, Pass::open, sink);
      if (i == 7) break;
      ends = bytes_equal(neighbour_counts(row + x, w), 1) & nonzero_bytes(load_word(row + x)) & (~uint64_t{0} << (8 * i + 8));
    }
  }
  for (; x < end; ++x)
    if (row[x] != 0 && is_end_point(walker, row + x)) walker.walk(row + x, x, y, tracer, Pass::open, sink);
}

}  // namespace

void link_open(CharImage& image, Tracer& tracer, ChainSink& sink) {
  if (image.width < 3 || image.height < 3) return;
  Walker walker(image);
  for (int y = 1; y < image.height - 1; ++y) scan_open_row(walker, image, y, tracer, sink);
}

void link_closed(CharImage& image, Tracer& tracer, ChainSink& sink) {
  if (image.width < 3 || image.height < 3) return;
  Walker walker(image);
  for (int y = 1; y < image.height - 1; ++y) {
    uint8_t* row = image.row(y);
    for_each_set<true>(row, 1, image.width - 1, [&](uint8_t* p) { walker.walk(p, static_cast<int32_t>(p - row), y, tracer, Pass::closed, sink); });
  }
}

}  // namespace pixchain
