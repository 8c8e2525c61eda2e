#include "chain/trace.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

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
constexpr int kNone = 8;

// The 3x3 neighbourhood as nine bits, row by row from the top, each row
// left to right; the first set neighbour in the walk's order, or kNone.
constexpr std::array<uint8_t, 512> first_neighbours() {
  std::array<uint8_t, 512> first{};
  for (int around = 0; around < 512; ++around) {
    first[around] = kNone;
    for (int k = 7; k >= 0; --k)
      if (around >> ((kDy[k] + 1) * 3 + kDx[k] + 1) & 1) first[around] = static_cast<uint8_t>(k);
  }
  return first;
}
constexpr std::array<uint8_t, 512> kFirst = first_neighbours();

// Where the walk goes from a neighbourhood: the step to its first set
// neighbour, in the bits and in the values, looked up in one load (a
// lookup of the neighbour's number and then of its step would be two in a
// row, on the walk's chain of dependent steps).
struct Move {
  ptrdiff_t bits;
  ptrdiff_t value;
  int32_t dx;
  int32_t dy;
};

struct Walker {
  BitMap& bits;
  const EdgeMapView& values;
  ptrdiff_t row_bytes;
  std::array<Move, 512> moves;

  Walker(BitMap& b, const EdgeMapView& v) : bits(b), values(v), row_bytes(b.words_per_row * 8) {
    for (size_t around = 0; around < moves.size(); ++around) {
      const int k = kFirst[around] == kNone ? 0 : kFirst[around];
      moves[around] = {kDy[k] * row_bytes, kDy[k] * values.stride + kDx[k], kDx[k], kDy[k]};
    }
  }

  void walk(int32_t x, int32_t row, Tracer& tracer, Pass pass, ChainSink& sink) const {
    Chain chain;
    chain.number = ++tracer.number;
    chain.pass = pass;
    chain.start = {x, row};
    if (tracer.record_values) {
      follow<true, true>(x, row, tracer, chain);
    } else if (tracer.record_points) {
      follow<false, true>(x, row, tracer, chain);
    } else {
      follow<false, false>(x, row, tracer, chain);
    }
    sink.take(chain);
  }

  // The walk keeps its state in locals: the bits are written through a byte
  // pointer, which may alias anything the compiler cannot see is private.
  template <bool kRecordValues, bool kRecordPoints>
  void follow(int32_t x, int32_t row, Tracer& tracer, Chain& chain) const {
    const ptrdiff_t rb = row_bytes;
    const ptrdiff_t stride = values.stride;
    const Move* const move_of = moves.data();
    const uintptr_t first_value = reinterpret_cast<uintptr_t>(values.data) +
                                  static_cast<uintptr_t>(std::min<ptrdiff_t>(0, stride * (values.height - 1)));
    const uintptr_t value_span = static_cast<uintptr_t>(std::abs(stride)) * static_cast<uintptr_t>(values.height);
    uint8_t* mid = bits.row_bytes(row);
    const uint8_t* value = values.data + row * stride + x;

    Pixels<Point>& points = tracer.store.points ? *tracer.store.points : tracer.points;
    Pixels<uint8_t>& value_buffer = tracer.store.values ? *tracer.store.values : tracer.values;
    const size_t point_base = tracer.store.points ? points.size() : 0;
    const size_t value_base = tracer.store.values ? value_buffer.size() : 0;
    Point* out = points.data() + point_base;
    uint8_t* value_out = value_buffer.data() + value_base;
    size_t n = 0, room = 0;
    if constexpr (kRecordPoints) room = points.size() - point_base;
    if constexpr (kRecordValues) room = std::min(room, value_buffer.size() - value_base);
    int64_t weight = 0;
    for (;;) {
      if constexpr (kRecordPoints) {
        if (n == room) {
          room = grown_room(n, points.capacity() - point_base, tracer.count_to_grow);
          points.resize(point_base + room);
          out = points.data() + point_base;
          if constexpr (kRecordValues) {
            value_buffer.resize(value_base + room);
            value_out = value_buffer.data() + value_base;
          }
        }
        out[n] = {x, row};
        if constexpr (kRecordValues) value_out[n] = *value;
      }
      ++n;
      weight += *value;
      mid[x >> 3] = static_cast<uint8_t>(mid[x >> 3] & ~(1u << (x & 7)));
      const unsigned around = three_around(mid - rb, x) | three_around(mid, x) << 3 | three_around(mid + rb, x) << 6;
      if (around == 0) break;  // the pixel itself is clear already
      const Move move = move_of[around];
      x += move.dx;
      mid += move.bits;
      value += move.value;
      // Curves keep their direction: fetch the value eight steps ahead,
      // which on a large map is far from anything the scan has touched.
      const uintptr_t ahead = reinterpret_cast<uintptr_t>(value) + static_cast<uintptr_t>(8 * move.value);
      // NOLINTNEXTLINE(performance-no-int-to-ptr): an integer until it is known to be inside the map
      if (ahead - first_value < value_span) __builtin_prefetch(reinterpret_cast<const void*>(ahead));
      if constexpr (kRecordPoints) row += move.dy;
    }
    chain.length = static_cast<int64_t>(n);
    chain.sum = weight;
    if constexpr (kRecordPoints) {
      if (tracer.store.points) points.resize(point_base + n);
      chain.points = {points.data() + point_base, n};
    }
    if constexpr (kRecordValues) {
      if (tracer.store.values) value_buffer.resize(value_base + n);
      chain.values = {value_buffer.data() + value_base, n};
    }
  }

  // Room for a chain that has filled `n` points: twice as much, within what
  // is reserved already while that lasts (a store's reserve is taken a
  // little at a time, so that each chain costs what it holds); past
  // kCountAbove points exactly the most it can still take, all the pixels
  // still set, so that a long chain is never copied to a buffer twice its
  // size (the one count is cheap beside it).
  size_t grown_room(size_t n, size_t reserved, bool may_count) const {
    constexpr size_t kCountAbove = size_t{1} << 20;
    const size_t doubled = std::max<size_t>(16, 2 * n);
    if (reserved > n) return std::min(reserved, doubled);
    if (may_count && 2 * n > kCountAbove) return n + count_set_bits(bits);
    return std::max<size_t>(1024, doubled);
  }
};

// The pixels of word j of a row with exactly one set 8-neighbour.
uint64_t end_points(const uint64_t* up, const uint64_t* row, const uint64_t* down, ptrdiff_t j) {
  const uint64_t around[8] = {from_left(up + j), up[j], from_right(up + j), from_left(row + j), from_right(row + j), down[j], from_left(down + j),
      from_right(down + j)};
  uint64_t one = 0, two = 0;
  for (uint64_t m : around) {
    two |= one & m;
    one |= m;
  }
  return row[j] & one & ~two;
}

// A walk changes the map, so after one the rest of the word is looked at
// afresh: it may have cleared pixels of it or left new end points in it.
void scan_open_row(const Walker& walker, BitMap& bits, int y, Tracer& tracer, ChainSink& sink) {
  const uint64_t* up = bits.row(y - 1);
  const uint64_t* row = bits.row(y);
  const uint64_t* down = bits.row(y + 1);
  const ptrdiff_t words = bits.used_words();
  for (ptrdiff_t j = 0; j < words; ++j) {
    if (row[j] == 0) continue;
    uint64_t ends = end_points(up, row, down, j);
    while (ends != 0) {
      const int i = std::countr_zero(ends);
      walker.walk(static_cast<int32_t>(64 * j + i), y, tracer, Pass::open, sink);
      if (i == 63) break;
      ends = end_points(up, row, down, j) & (~uint64_t{0} << (i + 1));
    }
  }
}

}  // namespace

void link_open(BitMap& bits, const EdgeMapView& values, Tracer& tracer, ChainSink& sink, Rows rows) {
  if (!bits.has_interior()) return;
  const Walker walker(bits, values);
  const int end = std::min(rows.end, bits.height - 1);
  for (int y = std::max(rows.first, 1); y < end; ++y) scan_open_row(walker, bits, y, tracer, sink);
}

void link_closed(BitMap& bits, const EdgeMapView& values, Tracer& tracer, ChainSink& sink, Rows rows) {
  if (!bits.has_interior()) return;
  const Walker walker(bits, values);
  const ptrdiff_t words = bits.used_words();
  const int end = std::min(rows.end, bits.height - 1);
  for (int y = std::max(rows.first, 1); y < end; ++y) {
    const uint64_t* row = bits.row(y);
    for (ptrdiff_t j = 0; j < words; ++j)
      while (row[j] != 0) walker.walk(static_cast<int32_t>(64 * j + std::countr_zero(row[j])), y, tracer, Pass::closed, sink);
  }
}

}  // namespace pixchain
