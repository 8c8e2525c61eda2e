#include "chain/bands.hpp"

#include <algorithm>
#include <exception>
#include <atomic>
#include <thread>
#include <vector>

#include "chain/prepare.hpp"
#include "chain/trace.hpp"

namespace pixchain {

namespace {

// Two bands a thread: the even ones and then the odd ones keep every
// thread busy, and each cut adds to what crosses.
constexpr int kBandsPerThread = 2;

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
    Held held{int64_t{chain.start.row} * width_ + chain.start.x, chain.start, chain.length, chain.weight, offset};
    (chain.pass == Pass::open ? open : closed).push_back(held);
  }
  ChainStore store() override { return {record_points_ ? &points : nullptr, record_values_ ? &values : nullptr}; }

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

// Moves every component with a pixel on both sides of a cut (a band's first
// row) from `bits` to `crossing`. False, with everything moved back, once
// one of them holds more than `limit` pixels: a giant component, which one
// task would trace about as long as one thread traces the whole map.
bool move_crossing(BitMap& bits, BitMap& crossing, const std::vector<int>& cuts, size_t limit) {
  std::vector<Point> stack;
  const ptrdiff_t rb = bits.words_per_row * 8;
  const auto take = [&](int x, int y) {
    bits.row_bytes(y)[x >> 3] = static_cast<uint8_t>(bits.row_bytes(y)[x >> 3] & ~(1u << (x & 7)));
    crossing.row_bytes(y)[x >> 3] = static_cast<uint8_t>(crossing.row_bytes(y)[x >> 3] | 1u << (x & 7));
    stack.push_back({x, y});
  };
  for (int cut : cuts) {
    for (ptrdiff_t j = 0; j < bits.used_words(); ++j) {
      for (uint64_t seeds; (seeds = crossing_seeds(bits, cut, j)) != 0;) {
        size_t size = 0;
        take(static_cast<int>(64 * j + std::countr_zero(seeds)), cut - 1);
        while (!stack.empty()) {
          const Point p = stack.back();
          stack.pop_back();
          if (++size > limit) {
            for (size_t i = 0; i < bits.storage.size(); ++i) bits.storage[i] |= crossing.storage[i];
            return false;
          }
          const uint8_t* mid = bits.row_bytes(p.row);
          const ptrdiff_t left = (p.x - 1) >> 3, right = (p.x + 1) >> 3;
          const unsigned shift = static_cast<unsigned>(p.x - 1) & 7;
          for (int dy = -1; dy <= 1; ++dy) {
            const uint8_t* r = mid + dy * rb;
            unsigned window = ((unsigned{r[left]} | unsigned{r[right]} << 8) >> shift) & 7;
            for (; window != 0; window &= window - 1) take(p.x - 1 + std::countr_zero(window), p.row + dy);
          }
        }
      }
    }
  }
  return true;
}

void trace_band(BitMap& bits, const EdgeMapView& values, Keeper& keeper, const TraceOptions& options, Rows rows) {
  Tracer tracer;
  tracer.record_points = options.record_points || options.record_values;
  tracer.record_values = options.record_values;
  tracer.count_to_grow = false;
  tracer.store = keeper.store();
  link_open(bits, values, tracer, keeper, rows);
  remove_isolated(bits, rows.first, rows.end);
  link_closed(bits, values, tracer, keeper, rows);
}

// The chains of one pass in the order of their start pixels: the bands'
// in band order (their rows are in order), merged with the crossing task's.
void emit_pass(Pass pass, const std::vector<Keeper>& bands, const Keeper& crossing, ChainSink& sink, int64_t& list_no) {
  const auto of = [pass](const Keeper& k) -> const std::vector<Held>& { return pass == Pass::open ? k.open : k.closed; };
  const auto send = [&](const Keeper& from, const Held& held) {
    Chain chain;
    chain.length = held.length;
    chain.weight = held.weight;
    chain.list_no = ++list_no;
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

}  // namespace

bool trace_in_bands(BitMap& bits, const EdgeMapView& values, ChainSink& sink, const TraceOptions& options, BandLimits limits) {
  // More threads than this only add bands too thin to gain.
  const int threads = std::min(options.threads, 64);
  const int interior = bits.height - 2;
  const int min_rows = std::max(1, limits.min_rows);
  if (threads < 2 || int64_t{bits.width} * bits.height < limits.min_pixels || interior < 2 * min_rows) return false;
  const int band_count = std::max(2, std::min(kBandsPerThread * threads, interior / min_rows));
  // Each cut at the row, within a quarter band of its even place, that the
  // fewest pixels cross (the gaps between the parts of a picture).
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
  std::vector<Rows> rows;
  for (int i = 0; i < band_count; ++i)
    rows.push_back({i == 0 ? 1 : cuts[static_cast<size_t>(i - 1)], i + 1 < band_count ? cuts[static_cast<size_t>(i)] : bits.height - 1});

  BitMap crossing = bits.cleared_like();
  // A component of more than a small share of the pixels is a giant one:
  // found early, it costs little to give up on.
  const size_t giant = limits.giant > 0 ? limits.giant
                                        : std::min<size_t>(size_t{1} << 16, count_set_bits(bits) / static_cast<size_t>(16 * threads));
  if (!move_crossing(bits, crossing, cuts, giant)) return false;

  const bool points = options.record_points || options.record_values;
  Keeper crossing_chains(bits.width, points, options.record_values);
  std::vector<Keeper> band_chains(static_cast<size_t>(band_count), Keeper(bits.width, points, options.record_values));

  // Tasks in the order they are taken: the crossing components, the even
  // bands, the odd bands, each of which waits for the even bands beside it.
  const int task_count = 1 + band_count;
  const int even_count = (band_count + 1) / 2;
  std::vector<std::atomic<bool>> done(static_cast<size_t>(band_count));
  std::vector<std::exception_ptr> failures(static_cast<size_t>(task_count));
  std::atomic<int> next{0};
  const auto band_of = [&](int task) { return task <= even_count ? 2 * (task - 1) : 2 * (task - 1 - even_count) + 1; };
  const auto wait_for = [&](int band) {
    if (band >= 0 && band < band_count) done[static_cast<size_t>(band)].wait(false);
  };
  const auto work = [&] {
    for (int task; (task = next.fetch_add(1)) < task_count;) {
      const int band = task == 0 ? -1 : band_of(task);
      try {
        if (band < 0) {
          trace_band(crossing, values, crossing_chains, options, {});
        } else {
          if (band % 2 == 1) {
            wait_for(band - 1);
            wait_for(band + 1);
          }
          trace_band(bits, values, band_chains[static_cast<size_t>(band)], options, rows[static_cast<size_t>(band)]);
        }
      } catch (...) {
        failures[static_cast<size_t>(task)] = std::current_exception();
      }
      if (band >= 0) {
        done[static_cast<size_t>(band)].store(true);
        done[static_cast<size_t>(band)].notify_all();
      }
    }
  };
  std::vector<std::thread> workers;
  const int helpers = std::min(threads, task_count) - 1;
  try {
    for (int i = 0; i < helpers; ++i) workers.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked: the tasks still all run.
  }
  work();
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  int64_t list_no = 0;
  emit_pass(Pass::open, band_chains, crossing_chains, sink, list_no);
  emit_pass(Pass::closed, band_chains, crossing_chains, sink, list_no);
  return true;
}

}  // namespace pixchain
