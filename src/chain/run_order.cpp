#include <algorithm>
#include <string>

#include "chain/bands.hpp"
#include "chain/prepare.hpp"
#include "chain/trace.hpp"
#include "image/image.hpp"
#include "pixchain/error.hpp"
#include "pixchain/trace.hpp"

namespace pixchain {

void prepare_and_trace(const EdgeMapView& map, ChainSink& sink, const TraceOptions& options) {
  BitMap bits = pack_set_pixels(map, options.threads);
  // The remove_isolated that would come between clean and the open pass is
  // left out: a pixel with no set neighbour is no end point, no walk can
  // reach it and it is nobody's neighbour, so it stays untouched until the
  // remove_isolated after the open pass deletes it. The chains are the same,
  // one pass cheaper.
  clean(bits);
  // A sink that keeps every chain gets room for every pixel still set up
  // front: growing by doubling would copy it all.
  const ChainStore store = sink.store();
  if (store.points || store.values) {
    const size_t left = count_set_bits(bits);
    if (store.points) store.points->reserve(store.points->size() + left);
    if (store.values) store.values->reserve(store.values->size() + left);
  }
  if (trace_in_bands(bits, map, sink, options)) return;
  Tracer tracer;
  tracer.record_points = options.record_points || options.record_values;
  tracer.record_values = options.record_values;
  tracer.store = store;
  link_open(bits, map, tracer, sink);
  remove_isolated(bits);
  link_closed(bits, map, tracer, sink);
}

void prepare_and_trace(CharImage& map, ChainSink& sink, const TraceOptions& options) {
  prepare_and_trace(EdgeMapView::of(map), sink, options);
  std::fill(map.pixels.begin(), map.pixels.end(), uint8_t{0});
}

Chain Chains::chain(size_t i) const {
  Chain c;
  c.length = lengths[i];
  c.weight = sums[i];
  c.list_no = list_numbers[i];
  c.pass = passes[i];
  c.points = points_of(i);
  return c;
}

namespace {

// Whether `part` is the last part of `buffer`, from `start` on: traced
// there through ChainSink::store().
template <class T>
bool holds_at(const Pixels<T>& buffer, size_t start, std::span<const T> part) {
  return !part.empty() && buffer.size() == start + part.size() && part.data() == buffer.data() + start;
}

}  // namespace

void ChainCollector::take(const Chain& chain) {
  const size_t start = static_cast<size_t>(chains_.offsets.back());
  const bool points_here = holds_at(chains_.points, start, chain.points);
  const bool values_here = holds_at(chains_.values, start, chain.values);
  if (closed_only_ && chain.pass == Pass::open) {
    if (points_here) chains_.points.resize(start);
    if (values_here) chains_.values.resize(start);
    return;
  }
  if (!points_here) chains_.points.insert(chains_.points.end(), chain.points.begin(), chain.points.end());
  if (record_values_ && !values_here) chains_.values.insert(chains_.values.end(), chain.values.begin(), chain.values.end());
  chains_.offsets.push_back(static_cast<int64_t>(chains_.points.size()));
  chains_.list_numbers.push_back(chain.list_no);
  chains_.passes.push_back(chain.pass);
  chains_.lengths.push_back(chain.length);
  chains_.sums.push_back(chain.weight);
  chains_.means.push_back(chain.weight / chain.length);
}

Chains select_chains(const Chains& chains, const std::vector<bool>& keep) {
  if (keep.size() != chains.size())
    throw Fatal(ErrorKind::usage, Stream::err, "select_chains: " + std::to_string(keep.size()) + " flags for " +
                                                   std::to_string(chains.size()) + " chains\n");
  Chains kept;
  kept.offsets.push_back(0);
  for (size_t i = 0; i < chains.size(); ++i) {
    if (!keep[i]) continue;
    const std::span<const Point> points = chains.points_of(i);
    kept.points.insert(kept.points.end(), points.begin(), points.end());
    if (!chains.values.empty()) {
      const auto first = chains.values.begin() + chains.offsets[i];
      kept.values.insert(kept.values.end(), first, first + chains.lengths[i]);
    }
    kept.offsets.push_back(static_cast<int64_t>(kept.points.size()));
    kept.list_numbers.push_back(chains.list_numbers[i]);
    kept.passes.push_back(chains.passes[i]);
    kept.lengths.push_back(chains.lengths[i]);
    kept.sums.push_back(chains.sums[i]);
    kept.means.push_back(chains.means[i]);
  }
  return kept;
}

Chains trace(const EdgeMapView& view, bool closed_only, int threads) {
  check_edge_map_size(view);
  ChainCollector collector(closed_only);
  TraceOptions options;
  options.threads = threads;
  prepare_and_trace(view, collector, options);
  return std::move(collector.chains());
}

Chains trace_in_place(CharImage& map, bool closed_only) {
  Chains chains = trace(EdgeMapView::of(map), closed_only);
  std::fill(map.pixels.begin(), map.pixels.end(), uint8_t{0});
  return chains;
}

}  // namespace pixchain
