#include "pixchain/threshold.hpp"

#include <algorithm>

#include "chain/bitmap.hpp"
#include "image/image.hpp"
#include "io/fatal.hpp"
#include "robust/statistics.hpp"
#include "util/guard_memory.hpp"

namespace pixchain {

namespace {

void count_list(int64_t length, Pass pass, Threshold& result) {
  ++result.lists_traced;
  result.pixels_traced += length;
  if (pass == Pass::open) {
    ++result.open_lists;
    result.open_pixels += length;
  }
}

// Counts every chain of both passes on its way to the collector.
class Counting final : public ChainSink {
 public:
  Counting(ChainCollector& next, Threshold& result) : next_(next), result_(result) {}
  void take(const Chain& chain) override {
    count_list(chain.length, chain.pass, result_);
    next_.take(chain);
  }
  detail::ChainStore store() override { return detail::store_of(next_); }

 private:
  ChainCollector& next_;
  Threshold& result_;
};

void count_lists(const Chains& chains, Threshold& result) {
  for (size_t i = 0; i < chains.size(); ++i) count_list(chains.lengths()[i], chains.passes()[i], result);
}

// The records' numbers as cutline holds them: 32-bit ints.
void as_records(const Chains& chains, std::vector<int32_t>& lengths, std::vector<int32_t>& means) {
  lengths.resize(chains.size());
  means.resize(chains.size());
  for (size_t i = 0; i < chains.size(); ++i) {
    lengths[i] = static_cast<int32_t>(chains.lengths()[i]);
    means[i] = static_cast<int32_t>(chains.means()[i]);
  }
}

}  // namespace

DecisionLine robust_decision_line(const Chains& chains, float median_factor) {
  std::vector<int32_t> lengths, means;
  as_records(chains, lengths, means);
  return read_back(decision_line(lengths, means, median_factor));
}

namespace {

void decide(const EdgeMapView& view, const ThresholdOptions& options, Threshold& result) {
  ChainCollector collector(options.closed_only, true);
  result.pixels_read = static_cast<int64_t>(count_set_pixels(view, options.threads));
  TraceOptions trace;
  trace.record_values = true;
  trace.threads = options.threads;
  // The open pass's chains are counted on their way when the collector
  // drops them; otherwise from the collector (which the threaded trace
  // fills at once).
  if (options.closed_only) {
    Counting counting(collector, result);
    prepare_and_trace(view, counting, trace);
  } else {
    prepare_and_trace(view, collector, trace);
  }
  result.chains = collector.take_chains();
  if (!options.closed_only) count_lists(result.chains, result);

  const Chains& chains = result.chains;
  if (options.decision) {
    result.decision = *options.decision;
  } else {
    std::vector<int32_t> lengths, means;
    as_records(chains, lengths, means);
    const DecisionLine raw = decision_line(lengths, means, options.median_factor);
    result.line_text = format_decision_line(raw);
    result.line = read_back(raw);
    result.decision = result.line.decision();
  }
  const Decision& decision = result.decision;
  result.kept.resize(chains.size());
  for (size_t i = 0; i < chains.size(); ++i) result.kept[i] = decision.keeps(chains.lengths()[i], chains.sums()[i]) ? 1 : 0;
}

}  // namespace

Threshold threshold(const EdgeMapView& view, const ThresholdOptions& options) {
  check_edge_map_size(view);
  Threshold result;
  guard_memory([&] { decide(view, options, result); });
  return result;
}

}  // namespace pixchain
