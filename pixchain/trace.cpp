#include "pixchain/trace.hpp"

#include <bit>
#include <cmath>

#include "pixchain/scan_row.hpp"

namespace pix {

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
  ptrdiff_t offsets[8];

  explicit Walker(CharImage& image) : base(image.pixels.data()), size(image.pixels.size()) {
    for (int k = 0; k < 8; ++k) offsets[k] = kDy[k] * static_cast<ptrdiff_t>(image.width) + kDx[k];
  }

  void walk(uint8_t* p, int32_t x, int32_t row, Tracer& tracer, Pass pass, ChainSink& sink) {
    Chain& chain = tracer.chain;
    chain.points.clear();
    chain.values.clear();
    chain.weight = 0;
    chain.list_no = ++tracer.list_no;
    chain.pass = pass;
    for (;;) {
      chain.points.push_back({x, row});
      chain.weight += *p;
      if (tracer.record_values) chain.values.push_back(*p);
      *p = 0;
      const uint64_t set = set_neighbours(p);
      if (set == 0) break;
      const int k = std::countr_zero(set) / 8;
      p += offsets[k];
      // Curves keep their direction: fetch the rows a few steps ahead, which
      // on a large map are far from anything the scan has touched.
      const uintptr_t ahead = static_cast<uintptr_t>(p - base) + static_cast<uintptr_t>(4 * offsets[k]);
      if (ahead < size) __builtin_prefetch(base + ahead);
      x += kDx[k];
      row += kDy[k];
    }
    sink.take(chain);
  }

  // The eight neighbours as one word, byte k for the k-th of the walk's
  // order, with the top bit of each set one's byte set: the first set
  // neighbour is the lowest bit, and no branch depends on which one it is.
  uint64_t set_neighbours(const uint8_t* p) const {
    uint64_t ring = 0;
    for (int k = 0; k < 8; ++k) ring |= uint64_t{p[offsets[k]]} << (8 * k);
    return nonzero_bytes(ring);
  }
};

template <class Start>
void trace_pass(CharImage& image, Tracer& tracer, ChainSink& sink, Pass pass, Start&& starts_here) {
  if (image.width < 3 || image.height < 3) return;
  Walker walker(image);
  for (int y = 1; y < image.height - 1; ++y) {
    uint8_t* row = image.row(y);
    for_each_set(row, 1, image.width - 1, [&](uint8_t* p) {
      if (starts_here(walker, p)) walker.walk(p, static_cast<int32_t>(p - row), y, tracer, pass, sink);
    });
  }
}

}  // namespace

void link_open(CharImage& image, Tracer& tracer, ChainSink& sink) {
  trace_pass(image, tracer, sink, Pass::open, [](const Walker& w, const uint8_t* p) {
    const uint64_t set = w.set_neighbours(p);
    return set != 0 && (set & (set - 1)) == 0;  // exactly one
  });
}

void link_closed(CharImage& image, Tracer& tracer, ChainSink& sink) {
  trace_pass(image, tracer, sink, Pass::closed, [](const Walker&, const uint8_t*) { return true; });
}

}  // namespace pix
