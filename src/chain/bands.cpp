#include "chain/bands.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "chain/parallel.hpp"
#include "chain/prepare.hpp"
#include "chain/trace.hpp"

namespace pixchain {

namespace {

// Two bands a thread: the even ones and then the odd ones keep every
// thread busy, and each cut adds to what crosses.
constexpr int kBandsPerThread = 2;
// However tall the bands may be, at least this many (threads allowing):
// the even bands and the odd ones each need two to share.
constexpr int kFewestBands = 4;

// A chain as a task holds it until the merge.
struct Held {
  int64_t order;  // start row * width + start column
  Point start;
  int64_t length, weight;
  size_t offset;  // of its points and values in the task's buffers
};

class Keeper final : public ChainSink {
 public:
  Keeper(int width, bool record_points, bool record_values)
      : width_(width), record_points_(record_points), record_values_(record_values) {}

  void take(const Chain& chain) override {
    const size_t offset = record_points_ ? points.size() - chain.points.size() : 0;
    Held held{int64_t{chain.start.row} * width_ + chain.start.x, chain.start, chain.length, chain.sum, offset};
    (chain.pass == Pass::open ? open : closed).push_back(held);
  }
  ChainStore store() override { return {record_points_ ? &points : nullptr, record_values_ ? &values : nullptr}; }
  void reserve(size_t pixels) {
    if (record_points_) points.reserve(pixels);
    if (record_values_) values.reserve(pixels);
  }

  std::vector<Held> open, closed;
  Pixels<Point> points;
  Pixels<uint8_t> values;

 private:
  int64_t width_;
  bool record_points_, record_values_;
};

// The pixels of row y - 1 with a set neighbour in row y.
uint64_t crossing_seeds(const BitMap& bits, int y, ptrdiff_t j) {
  const uint64_t* below = bits.row(y);
  return bits.row(y - 1)[j] & (below[j] | from_left(below + j) | from_right(below + j));
}

size_t count_crossings(const BitMap& bits, int y) {
  size_t count = 0;
  for (ptrdiff_t j = 0; j < bits.used_words(); ++j) count += count_bits(crossing_seeds(bits, y, j));
  return count;
}

// The look at one cut for a giant component: fills from its seeds, in place
// and undone, until one fill passes `limit` pixels (true) or all of them
// together pass kProbe (false: the cut is crossed by many small ones).
constexpr size_t kProbe = size_t{1} << 14;

bool crosses_giant(BitMap& bits, int cut, size_t limit) {
  std::vector<Point> seen, stack;
  bool giant = false;
  const auto take = [&](int x, int y) {
    bits.row(y)[x >> 6] &= ~(uint64_t{1} << (x & 63));
    seen.push_back({x, y});
    stack.push_back({x, y});
  };
  const ptrdiff_t rb = bits.words_per_row * 8;
  for (ptrdiff_t j = 0; j < bits.used_words() && !giant && seen.size() <= kProbe; ++j) {
    for (uint64_t seeds; !giant && seen.size() <= kProbe && (seeds = crossing_seeds(bits, cut, j)) != 0;) {
      const size_t before = seen.size();
      take(static_cast<int>(64 * j + std::countr_zero(seeds)), cut - 1);
      while (!stack.empty() && !giant) {
        const Point p = stack.back();
        stack.pop_back();
        const uint8_t* mid = bits.row_bytes(p.row);
        for (int dy = -1; dy <= 1; ++dy)
          for (unsigned around = three_around(mid + dy * rb, p.x); around != 0; around &= around - 1)
            take(p.x - 1 + std::countr_zero(around), p.row + dy);
        giant = seen.size() - before > limit;
      }
      stack.clear();
    }
  }
  for (const Point& p : seen) bits.row(p.row)[p.x >> 6] |= uint64_t{1} << (p.x & 63);
  return giant;
}

// Moves every component with a pixel on both sides of a cut (a band's first
// row) from `bits` to `crossing`, the cuts shared out among the threads.
// Fills from two cuts may meet in one component: each pixel is claimed with
// an atomic clear, by the fill that clears it first, and every claimed pixel
// lands in `crossing`, so the component moves whole. False, with everything
// moved back, once one fill holds more than `limit` pixels: a giant
// component, which one task would trace about as long as one thread traces
// the whole map.
class CrossingFill {
 public:
  CrossingFill(BitMap& bits, BitMap& crossing, size_t limit) : bits_(bits), crossing_(crossing), limit_(limit) {}

  void from_cut(int cut) {
    std::vector<Point> stack;
    const ptrdiff_t last = bits_.used_words() - 1;
    for (ptrdiff_t j = 0; j <= last && !giant_.load(std::memory_order_relaxed); ++j) {
      const uint64_t* below = bits_.row(cut);
      const uint64_t b = load(below + j);
      const uint64_t near = b | b << 1 | b >> 1 | (j > 0 ? load(below + j - 1) >> 63 : 0) | (j < last ? load(below + j + 1) << 63 : 0);
      for (uint64_t seeds = load(bits_.row(cut - 1) + j) & near; seeds != 0; seeds &= seeds - 1) {
        const int x = static_cast<int>(64 * j + std::countr_zero(seeds));
        if (!claim(x, cut - 1, stack)) continue;
        size_t size = 0;
        while (!stack.empty()) {
          const Point p = stack.back();
          stack.pop_back();
          if (++size > limit_) {
            giant_.store(true, std::memory_order_relaxed);
            return;
          }
          for (int dy = -1; dy <= 1; ++dy)
            for (unsigned around = window(p.x, p.row + dy); around != 0; around &= around - 1)
              claim(p.x - 1 + std::countr_zero(around), p.row + dy, stack);
        }
      }
    }
  }

  // After every fill has ended: false when one met a giant component, and
  // the bits are then as they were.
  bool finish() {
    if (!giant_.load()) return true;
    for (size_t i = 0; i < bits_.storage.size(); ++i) bits_.storage[i] |= crossing_.storage[i];
    return false;
  }

 private:
  static uint64_t load(const uint64_t* word) {
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(word)).load(std::memory_order_relaxed);
  }

  // Pixels x-1 .. x+1 of row y as three bits.
  unsigned window(int x, int y) const {
    const uint64_t* row = bits_.row(y);
    const int first = x - 1, shift = first & 63;
    uint64_t word = load(row + (first >> 6)) >> shift;
    if (shift > 61) word |= load(row + (first >> 6) + 1) << (64 - shift);
    return static_cast<unsigned>(word & 7);
  }

  bool claim(int x, int y, std::vector<Point>& stack) {
    const uint64_t bit = uint64_t{1} << (x & 63);
    const size_t word = static_cast<size_t>(1 + y * bits_.words_per_row + (x >> 6));
    if ((std::atomic_ref<uint64_t>(bits_.storage[word]).fetch_and(~bit, std::memory_order_relaxed) & bit) == 0) return false;
    std::atomic_ref<uint64_t>(crossing_.storage[word]).fetch_or(bit, std::memory_order_relaxed);
    stack.push_back({x, y});
    return true;
  }

  BitMap& bits_;
  BitMap& crossing_;
  size_t limit_;
  std::atomic<bool> giant_{false};
};

void trace_band(BitMap& bits, const EdgeMapView& values, Keeper& keeper, const TraceOptions& options, Rows rows) {
  Tracer tracer;
  tracer.record_points = options.record_points || options.record_values;
  tracer.record_values = options.record_values;
  tracer.count_to_grow = false;
  tracer.store = keeper.store();
  link_open(bits, values, tracer, keeper, rows);
  remove_isolated(bits, rows);
  link_closed(bits, values, tracer, keeper, rows);
}

// The chains of one pass in the order of their start pixels: the bands'
// in band order (their rows are in order), merged with the crossing task's.
void emit_pass(Pass pass, const std::vector<Keeper>& bands, const Keeper& crossing, ChainSink& sink, int64_t& list_no) {
  const auto of = [pass](const Keeper& k) -> const std::vector<Held>& { return pass == Pass::open ? k.open : k.closed; };
  const auto send = [&](const Keeper& from, const Held& held) {
    Chain chain;
    chain.length = held.length;
    chain.sum = held.weight;
    chain.number = ++list_no;
    chain.pass = pass;
    chain.start = held.start;
    const size_t n = static_cast<size_t>(held.length);
    if (!from.points.empty()) chain.points = {from.points.data() + held.offset, n};
    if (!from.values.empty()) chain.values = {from.values.data() + held.offset, n};
    sink.take(chain);
  };
  const std::vector<Held>& across = of(crossing);
  size_t c = 0;
  for (const Keeper& band : bands)
    for (const Held& held : of(band)) {
      for (; c < across.size() && across[c].order < held.order; ++c) send(crossing, across[c]);
      send(band, held);
    }
  for (; c < across.size(); ++c) send(crossing, across[c]);
}

// Each cut at the row, within a quarter band of its even place, that the
// fewest pixels cross (the gaps between the parts of a picture).
std::vector<int> quiet_cuts(const BitMap& bits, int band_count) {
  const int interior = bits.height - 2;
  std::vector<int> cuts;
  const int slack = interior / band_count / 4;
  for (int i = 1; i < band_count; ++i) {
    const int even = 1 + static_cast<int>(int64_t{interior} * i / band_count);
    int best = even;
    size_t fewest = count_crossings(bits, even);
    for (int y = even - slack; y <= even + slack && fewest > 0; ++y) {
      const size_t here = count_crossings(bits, y);
      if (here < fewest) {
        fewest = here;
        best = y;
      }
    }
    cuts.push_back(best);
  }
  return cuts;
}

std::vector<Rows> rows_between(const std::vector<int>& cuts, int height) {
  std::vector<Rows> rows;
  const size_t band_count = cuts.size() + 1;
  for (size_t i = 0; i < band_count; ++i) rows.push_back({i == 0 ? 1 : cuts[i - 1], i + 1 < band_count ? cuts[i] : height - 1});
  return rows;
}

// Each task's buffers hold what its pixels can give, so that none grows.
void reserve_for_pixels(const BitMap& bits, const BitMap& crossing, const std::vector<Rows>& rows, std::vector<Keeper>& band_chains,
                        Keeper& crossing_chains) {
  crossing_chains.reserve(count_set_bits(crossing));
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t set = 0;
    for (int y = rows[i].first; y < rows[i].end; ++y)
      for (ptrdiff_t j = 0; j < bits.used_words(); ++j) set += count_bits(bits.row(y)[j]);
    band_chains[i].reserve(set);
  }
}

// Tasks in the order they are taken: the crossing components, the even
// bands, the odd bands, each of which waits for the even bands beside it
// (taken before it, so always under way).
void trace_tasks(BitMap& bits, BitMap& crossing, const EdgeMapView& values, const std::vector<Rows>& rows, const TraceOptions& options,
                 int threads, std::vector<Keeper>& band_chains, Keeper& crossing_chains) {
  const int band_count = static_cast<int>(rows.size());
  const int even_count = (band_count + 1) / 2;
  std::vector<std::atomic<bool>> done(static_cast<size_t>(band_count));
  const auto band_of = [&](int task) { return task <= even_count ? 2 * (task - 1) : 2 * (task - 1 - even_count) + 1; };
  const auto wait_for = [&](int band) {
    if (band >= 0 && band < band_count) done[static_cast<size_t>(band)].wait(false);
  };
  struct Finished {
    std::atomic<bool>& flag;
    ~Finished() {
      flag.store(true);
      flag.notify_all();
    }
  };
  run_parallel(threads, 1 + band_count, [&](int task) {
    if (task == 0) return trace_band(crossing, values, crossing_chains, options, {});
    const int band = band_of(task);
    const Finished finished{done[static_cast<size_t>(band)]};
    if (band % 2 == 1) {
      wait_for(band - 1);
      wait_for(band + 1);
    }
    trace_band(bits, values, band_chains[static_cast<size_t>(band)], options, rows[static_cast<size_t>(band)]);
  });
}

}  // namespace

bool trace_in_bands(BitMap& bits, const EdgeMapView& values, ChainSink& sink, const TraceOptions& options, BandLimits limits) {
  // More threads than this only add bands too thin to gain.
  const int threads = std::min(options.threads, 64);
  const int interior = bits.height - 2;
  const int min_rows = std::max(1, limits.min_rows);
  if (threads < 2 || int64_t{bits.width} * bits.height < limits.min_pixels || interior < 2 * min_rows) return false;
  const int tall = std::max(min_rows, limits.band_rows);
  const int band_count =
      std::max(2, std::min({kBandsPerThread * threads, interior / min_rows, std::max(kFewestBands, interior / tall)}));
  // A component of more than a small share of the pixels is a giant one:
  // most are told by a look at the middle of the map before anything else
  // is done, the others found early in the fill.
  if (crosses_giant(bits, 1 + interior / 2, limits.giant > 0 ? std::min(limits.giant, kProbe) : kProbe)) return false;

  const std::vector<int> cuts = quiet_cuts(bits, band_count);
  const std::vector<Rows> rows = rows_between(cuts, bits.height);

  const size_t giant = limits.giant > 0 ? limits.giant
                                        : std::min<size_t>(size_t{1} << 16, count_set_bits(bits) / static_cast<size_t>(16 * threads));
  BitMap crossing = bits.cleared_like();
  CrossingFill fill(bits, crossing, giant);
  run_parallel(threads, static_cast<int>(cuts.size()), [&](int i) { fill.from_cut(cuts[static_cast<size_t>(i)]); });
  if (!fill.finish()) return false;

  const bool points = options.record_points || options.record_values;
  Keeper crossing_chains(bits.width, points, options.record_values);
  std::vector<Keeper> band_chains(static_cast<size_t>(band_count), Keeper(bits.width, points, options.record_values));
  if (points) reserve_for_pixels(bits, crossing, rows, band_chains, crossing_chains);
  trace_tasks(bits, crossing, values, rows, options, threads, band_chains, crossing_chains);

  int64_t list_no = 0;
  emit_pass(Pass::open, band_chains, crossing_chains, sink, list_no);
  emit_pass(Pass::closed, band_chains, crossing_chains, sink, list_no);
  return true;
}

}  // namespace pixchain
