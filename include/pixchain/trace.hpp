// Linking the pixels of an edge map into ordered lists (chains).
//
// The run order, one function for every caller:
//   clean            clear the border, delete corner pixels (4-connected
//                    staircases become 8-connected chains one pixel wide)
//   open pass        a chain from every end point (exactly one set
//                    8-neighbour, counted on the map as it is then)
//   remove isolated  delete pixels the open pass left without a neighbour
//   closed pass      a chain from every pixel still set: the closed curves
//                    and whatever else is left
// Both passes scan row by row, left to right; a walk appends the current
// pixel, erases it and moves to its first set neighbour in the order
//   up-left, left, down-left, up, down, up-right, right, down-right.
// List numbers run from 1 over both passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pixchain/image.hpp"

namespace pixchain {

enum class Pass { open, closed };

struct Point {
  int32_t x;    // column
  int32_t row;  // row of the map, from the top
};

// A traced chain as a sink sees it; the spans point into the tracer's
// buffers and hold only until the sink returns.
struct Chain {
  int64_t length = 0;               // number of pixels
  int64_t weight = 0;               // sum of the pixel values
  int64_t list_no = 0;              // running number over both passes, from 1
  Pass pass = Pass::open;
  Point start{};                    // the first pixel (also when points are not recorded)
  std::span<const Point> points;    // in tracing order, the start pixel first (when recorded)
  std::span<const uint8_t> values;  // each point's value (when recorded)
};

// Buffers that a sink keeping every chain offers the tracer: each chain's
// points (and values) are then traced straight onto their ends, and the
// chain's spans point there, instead of being copied from the tracer's own.
// prepare_and_trace reserves in them, once the map is prepared, room for
// every pixel still set.
struct ChainStore {
  Pixels<Point>* points = nullptr;
  Pixels<uint8_t>* values = nullptr;
};

class ChainSink {
 public:
  virtual void take(const Chain& chain) = 0;
  // None by default: the tracer reuses one buffer of its own for every chain.
  virtual ChainStore store() { return {}; }

 protected:
  ~ChainSink() = default;
};

struct TraceOptions {
  bool record_points = true;   // fill Chain::points; lengths and sums alone need none
  bool record_values = false;  // fill Chain::values (and the points)
  // Threads for one map: the map is cut into bands of rows whose chains are
  // traced at once, those that cross a cut in one more task, and the chains
  // go to the sink in the order and with the numbers of one thread. Below
  // 2 or on a small map, one thread; a map whose chains mostly cross the
  // cuts (one giant curve) falls back to one thread after a short look.
  // With more than one, every chain is held until the tracing ends (8 bytes
  // a pixel with points, 9 with values).
  int threads = 1;
};

// The whole run order on `map`, which is only read (the passes work on a
// bit per pixel of their own, 1/8 of the map's size): every chain goes to
// `sink` as it is finished. Throws only std::bad_alloc (a chain's points are
// kept in one buffer that grows to the longest chain; past a few MiB it
// grows once, to the most the chain can still take).
void prepare_and_trace(const EdgeMapView& map, ChainSink& sink, const TraceOptions& options = {});
// The same on `map`, which ends empty (every pixel 0), as a map traced in
// place would.
void prepare_and_trace(CharImage& map, ChainSink& sink, const TraceOptions& options = {});

// All chains of a map in one flat structure.
struct Chains {
  Pixels<Point> points;           // the points of every chain, one chain after the other
  std::vector<int64_t> offsets;   // chain i is points[offsets[i], offsets[i + 1]); size() + 1 entries
  std::vector<int64_t> list_numbers;
  std::vector<Pass> passes;
  std::vector<int64_t> lengths;
  std::vector<int64_t> sums;      // of the pixel values
  std::vector<int64_t> means;     // sum / length, truncated: the mean the records carry
  Pixels<uint8_t> values;         // each point's pixel value, when recorded (else empty)

  size_t size() const { return lengths.size(); }
  std::span<const Point> points_of(size_t i) const {
    return std::span<const Point>(points).subspan(static_cast<size_t>(offsets[i]), static_cast<size_t>(lengths[i]));
  }
  // Chain i as a sink would have seen it (without values).
  Chain chain(size_t i) const;
};

// The chains for which `keep` holds, in their order (keep has size() entries;
// other sizes throw Fatal of kind usage).
Chains select_chains(const Chains& chains, const std::vector<bool>& keep);

// Traces `map` itself, which ends empty; otherwise as trace() below.
Chains trace_in_place(CharImage& map, bool closed_only = false);

// Traces `view` (never written; no copy of it is made). With `closed_only`
// the open pass still traces and numbers its chains, but only the closed
// pass's chains are returned, as pixchain -c writes them. `threads` as
// TraceOptions::threads: the chains are the same for every count. Throws
// Fatal (usage) for a negative size, std::bad_alloc when the chains cannot
// be had.
Chains trace(const EdgeMapView& view, bool closed_only = false, int threads = 1);

// The collecting sink behind trace(), for a caller that runs
// prepare_and_trace itself.
class ChainCollector final : public ChainSink {
 public:
  // Keeps Chain::values too with `record_values` (trace them with
  // TraceOptions::record_values).
  explicit ChainCollector(bool closed_only = false, bool record_values = false)
      : closed_only_(closed_only), record_values_(record_values) {
    chains_.offsets.push_back(0);
  }
  void take(const Chain& chain) override;
  ChainStore store() override { return {&chains_.points, record_values_ ? &chains_.values : nullptr}; }
  // Room for `points` points up front, for a caller that feeds the
  // collector itself (prepare_and_trace reserves what a map needs).
  void reserve(size_t points) {
    chains_.points.reserve(points);
    if (record_values_) chains_.values.reserve(points);
  }
  Chains& chains() { return chains_; }

 private:
  bool closed_only_;
  bool record_values_;
  Chains chains_;
};

}  // namespace pixchain
