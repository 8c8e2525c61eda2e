#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "chain/bands.hpp"
#include "chain/prepare.hpp"
#include "chain/trace.hpp"
#include "image/image.hpp"
#include "pixchain/error.hpp"
#include "pixchain/trace.hpp"
#include "util/guard_memory.hpp"

namespace pixchain {

namespace {

void run_order(const EdgeMapView& map, ChainSink& sink, const TraceOptions& options, const ValuesDone& values_done) {
  std::vector<size_t> per_row;
  BitMap bits = pack_and_clean(map, options.threads, {}, options.threads > 1 ? &per_row : nullptr);
  // The remove_isolated that would come between clean and the open pass is
  // left out: a pixel with no set neighbour is no end point, no walk can
  // reach it and it is nobody's neighbour, so it stays untouched until the
  // remove_isolated after the open pass deletes it. The chains are the same,
  // one pass cheaper.

  // A sink that keeps every chain gets room for every pixel still set up
  // front: growing by doubling would copy it all.
  const detail::ChainStore store = detail::store_of(sink);
  if (store.points || store.values) {
    const size_t left = per_row.empty() ? count_set_bits(bits, options.threads) : std::accumulate(per_row.begin(), per_row.end(), size_t{0});
    if (store.points) store.points->reserve(store.points->size() + left);
    if (store.values) store.values->reserve(store.values->size() + left);
  }
  if (trace_in_bands(bits, map, sink, options, {}, std::move(per_row), values_done)) return;
  Tracer tracer;
  tracer.record_points = options.record_points || options.record_values;
  tracer.record_values = options.record_values;
  tracer.store = store;
  link_open(bits, map, tracer, sink);
  remove_isolated(bits);
  link_closed(bits, map, tracer, sink);
}

}  // namespace

void prepare_and_trace(const EdgeMapView& map, ChainSink& sink, const TraceOptions& options, const ValuesDone& values_done) {
  check_edge_map_size(map);
  guard_memory([&] { run_order(map, sink, options, values_done); });
}

void prepare_and_trace(const EdgeMapView& map, ChainSink& sink, const TraceOptions& options) { prepare_and_trace(map, sink, options, {}); }

Chain Chains::chain(size_t i) const {
  Chain c;
  c.length = lengths_[i];
  c.sum = sums_[i];
  c.number = numbers_[i];
  c.pass = passes_[i];
  c.points = points_of(i);
  if (!c.points.empty()) c.start = c.points.front();
  return c;
}

namespace {

// Whether `part` is the last part of `buffer`, from `start` on: traced
// there through detail::store_of().
template <class T>
bool holds_at(const Pixels<T>& buffer, size_t start, std::span<const T> part) {
  return !part.empty() && buffer.size() == start + part.size() && part.data() == buffer.data() + start;
}

}  // namespace

void ChainCollector::take(const Chain& chain) {
  Chains& c = chains_;
  const size_t start = static_cast<size_t>(c.offsets_.back());
  const bool points_here = holds_at(c.points_, start, chain.points);
  const bool values_here = holds_at(c.values_, start, chain.values);
  if (closed_only_ && chain.pass == Pass::open) {
    if (points_here) c.points_.resize(start);
    if (values_here) c.values_.resize(start);
    return;
  }
  if (!points_here) c.points_.insert(c.points_.end(), chain.points.begin(), chain.points.end());
  if (record_values_ && !values_here) c.values_.insert(c.values_.end(), chain.values.begin(), chain.values.end());
  c.offsets_.push_back(static_cast<int64_t>(c.points_.size()));
  c.numbers_.push_back(chain.number);
  c.passes_.push_back(chain.pass);
  c.lengths_.push_back(chain.length);
  c.sums_.push_back(chain.sum);
  c.means_.push_back(chain.sum / chain.length);
}

Chains select_chains(const Chains& chains, std::span<const uint8_t> keep) {
  if (keep.size() != chains.size())
    throw Fatal(ErrorKind::usage, "select_chains: " + std::to_string(keep.size()) + " flags for " + std::to_string(chains.size()) + " chains");
  Chains kept;
  guard_memory([&] {
    for (size_t i = 0; i < chains.size(); ++i) {
      if (keep[i] == 0) continue;
      const std::span<const Point> points = chains.points_of(i);
      kept.points_.insert(kept.points_.end(), points.begin(), points.end());
      if (!chains.values_.empty()) {
        const auto first = chains.values_.begin() + chains.offsets_[i];
        kept.values_.insert(kept.values_.end(), first, first + chains.lengths_[i]);
      }
      kept.offsets_.push_back(static_cast<int64_t>(kept.points_.size()));
      kept.numbers_.push_back(chains.numbers_[i]);
      kept.passes_.push_back(chains.passes_[i]);
      kept.lengths_.push_back(chains.lengths_[i]);
      kept.sums_.push_back(chains.sums_[i]);
      kept.means_.push_back(chains.means_[i]);
    }
  });
  return kept;
}

Chains trace(const EdgeMapView& view, const TraceOptions& options) {
  check_edge_map_size(view);
  ChainCollector collector(options.closed_only);
  prepare_and_trace(view, collector, options);
  return collector.take_chains();
}

}  // namespace pixchain
