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

#include "pixchain/export.hpp"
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
  int64_t length = 0;  // number of pixels
  int64_t sum = 0;     // of the pixel values
  int64_t number = 0;  // running number over both passes, from 1
  Pass pass = Pass::open;
  Point start{};                    // the first pixel (also when points are not recorded)
  std::span<const Point> points;    // in tracing order, the start pixel first (when recorded)
  std::span<const uint8_t> values;  // each point's value (when recorded)
};

class ChainSink;

namespace detail {

// Buffers that a sink of the library keeping every chain offers the
// tracer: each chain's points (and values) are then traced straight onto
// their ends, and the chain's spans point there, instead of being copied
// from the tracer's own. prepare_and_trace reserves in them, once the map
// is prepared, room for every pixel still set.
struct ChainStore {
  Pixels<Point>* points = nullptr;
  Pixels<uint8_t>* values = nullptr;
};

// The tracer's way to a sink's buffers (none for a caller's sink).
ChainStore store_of(ChainSink& sink);

// The threaded trace, which fills a collector's chains at once.
class PlacedChains;

}  // namespace detail

// Receives every chain as it is finished.
class ChainSink {
 public:
  virtual void take(const Chain& chain) = 0;

 protected:
  ~ChainSink() = default;

 private:
  friend detail::ChainStore detail::store_of(ChainSink& sink);
  // None by default: the tracer reuses one buffer of its own for every chain.
  virtual detail::ChainStore store() { return {}; }
};

inline detail::ChainStore detail::store_of(ChainSink& sink) { return sink.store(); }

struct TraceOptions {
  bool record_points = true;   // fill Chain::points; lengths and sums alone need none
  bool record_values = false;  // fill Chain::values (and the points)
  bool closed_only = false;    // trace(): only the closed pass's chains are returned
  // Threads for one map: the map is cut into bands of rows whose chains are
  // traced at once, those that meet the rows between them in bands of their
  // own, and the chains go to the sink in the order and with the numbers of
  // one thread. Below 2 or on a small map, one thread; a map whose chains
  // mostly span the bands (one giant curve) falls back to one thread after a
  // short look.
  // With more than one, every chain is held until the tracing ends (8 bytes
  // a pixel with points, 9 with values).
  int threads = 1;
};

// The processors this process may use: its affinity mask, within its
// cgroup's CPU quota, at least 1. The programs' default for `threads`.
PIXCHAIN_API int processors();

// The whole run order on `map`, which is only read (the passes work on a
// bit per pixel of their own, 1/8 of the map's size): every chain goes to
// `sink` as it is finished. Throws Fatal (out_of_memory, "out of memory\n")
// when the bits or a chain's points cannot be had (a chain's points are
// kept in one buffer that grows to the longest chain; past a few MiB it
// grows once, to the most the chain can still take), and what `sink`
// throws.
PIXCHAIN_API void prepare_and_trace(const EdgeMapView& map, ChainSink& sink, const TraceOptions& options = {});

// All chains of a map in one flat structure, read through spans: the
// arrays keep each other's invariants (chain i is points()[offsets()[i] ..
// offsets()[i + 1]), lengths()[i] of them), so only the tracer's collector
// and select_chains make them.
class PIXCHAIN_API Chains {
 public:
  size_t size() const { return lengths_.size(); }
  bool empty() const { return lengths_.empty(); }

  std::span<const Point> points() const { return points_; }      // every chain's, one chain after the other
  std::span<const int64_t> offsets() const { return offsets_; }  // size() + 1 entries
  std::span<const int64_t> numbers() const { return numbers_; }
  std::span<const Pass> passes() const { return passes_; }
  std::span<const int64_t> lengths() const { return lengths_; }
  std::span<const int64_t> sums() const { return sums_; }      // of the pixel values
  std::span<const int64_t> means() const { return means_; }    // sum / length, truncated: the mean the records carry
  std::span<const uint8_t> values() const { return values_; }  // each point's pixel value, when recorded (else empty)

  std::span<const Point> points_of(size_t i) const {
    return std::span<const Point>(points_).subspan(static_cast<size_t>(offsets_[i]), static_cast<size_t>(lengths_[i]));
  }
  // Chain i as a sink would have seen it (without values).
  Chain chain(size_t i) const;

 private:
  friend class ChainCollector;
  friend class detail::PlacedChains;
  friend PIXCHAIN_API Chains select_chains(const Chains& chains, std::span<const uint8_t> keep);

  Pixels<Point> points_;
  std::vector<int64_t> offsets_{0};
  std::vector<int64_t> numbers_;
  std::vector<Pass> passes_;
  std::vector<int64_t> lengths_;
  std::vector<int64_t> sums_;
  std::vector<int64_t> means_;
  Pixels<uint8_t> values_;
};

// The chains whose byte of `keep` is not 0, in their order (keep has
// size() entries; other sizes throw Fatal of kind usage).
PIXCHAIN_API Chains select_chains(const Chains& chains, std::span<const uint8_t> keep);

// Traces `view` (never written; no copy of it is made). With
// options.closed_only the open pass still traces and numbers its chains,
// but only the closed pass's chains are returned, as pixchain -c writes
// them; options.threads: the chains are the same for every count. Throws
// Fatal: usage for a negative size, out_of_memory when the chains cannot be
// had.
PIXCHAIN_API Chains trace(const EdgeMapView& view, const TraceOptions& options = {});

// The collecting sink behind trace(), for a caller that runs
// prepare_and_trace itself.
class PIXCHAIN_API ChainCollector final : public ChainSink {
 public:
  // Keeps Chain::values too with `record_values` (trace them with
  // TraceOptions::record_values).
  explicit ChainCollector(bool closed_only = false, bool record_values = false) : closed_only_(closed_only), record_values_(record_values) {}
  void take(const Chain& chain) override;
  // Room for `points` points up front, for a caller that feeds the
  // collector itself (prepare_and_trace reserves what a map needs).
  void reserve(size_t points) {
    chains_.points_.reserve(points);
    if (record_values_) chains_.values_.reserve(points);
  }
  // The chains collected, handed over (the collector is left empty).
  Chains take_chains() {
    Chains chains = std::move(chains_);
    chains_ = Chains();
    return chains;
  }

 private:
  friend class detail::PlacedChains;
  detail::ChainStore store() override { return {&chains_.points_, record_values_ ? &chains_.values_ : nullptr}; }

  bool closed_only_;
  bool record_values_;
  Chains chains_;
};

}  // namespace pixchain
