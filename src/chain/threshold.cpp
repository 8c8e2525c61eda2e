/*
 * Decides which chains of an edge map are kept. threshold() checks the map's size and the options,
 * then decide() traces the map into a collector, takes the caller's decision or derives one from
 * the chains' lengths and means, and marks each chain in `kept`. The counts, the chains and the
 * decision all gather in one Threshold, which decide() fills step by step.
 */
#include "pixchain/threshold.hpp"

#include <algorithm>
#include <cmath>

#include "chain/bitmap.hpp"
#include "image/image.hpp"
#include "io/fatal.hpp"
#include "robust/statistics.hpp"
#include "util/guard_memory.hpp"

namespace pixchain {

namespace {

// Closed lists have no counts of their own: an open list of 5 pixels and a closed one of 7 give 2
// lists and 12 pixels traced, of which 1 list and 5 pixels are open.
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
  // Passes on the collector's own store, so that counting in between does not change where a walk
  // records its pixels.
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

// Takes the same steps as decide() does without a given decision; the two must change together to
// agree on the line.
DecisionLine robust_decision_line(const Chains& chains, float median_factor) {
  std::vector<int32_t> lengths, means;
  as_records(chains, lengths, means);
  return read_back(decision_line(lengths, means, median_factor));
}

// While `decision` is empty the line is computed with `median_factor`; once it is set, the factor
// no longer affects the result.
struct ThresholdOptions::State {
  float median_factor = 2.0f;
  bool closed_only = false;
  int threads = 1;
  std::optional<Decision> decision;
};

ThresholdOptions::ThresholdOptions() : state_(std::make_unique<State>()) {}
// Copies the State itself, so that a setter called on the copy leaves the source unchanged.
ThresholdOptions::ThresholdOptions(const ThresholdOptions& other) : state_(std::make_unique<State>(*other.state_)) {}
ThresholdOptions& ThresholdOptions::operator=(const ThresholdOptions& other) {
  *state_ = *other.state_;
  return *this;
}
// Defaulted here because State must be a complete type where it is destroyed.
ThresholdOptions::~ThresholdOptions() = default;

// Stores the value as given; a NaN or an infinity is reported later, by check().
ThresholdOptions& ThresholdOptions::set_median_factor(float median_factor) {
  state_->median_factor = median_factor;
  return *this;
}
ThresholdOptions& ThresholdOptions::set_closed_only(bool closed_only) {
  state_->closed_only = closed_only;
  return *this;
}
ThresholdOptions& ThresholdOptions::set_threads(int threads) {
  state_->threads = threads;
  return *this;
}
ThresholdOptions& ThresholdOptions::set_decision(const Decision& decision) {
  state_->decision = decision;
  return *this;
}

float ThresholdOptions::median_factor() const { return state_->median_factor; }
bool ThresholdOptions::closed_only() const { return state_->closed_only; }
int ThresholdOptions::threads() const { return state_->threads; }
const std::optional<Decision>& ThresholdOptions::decision() const { return state_->decision; }

// The factor is checked first, and even when a given decision makes it unused.
std::optional<OptionProblem> ThresholdOptions::check() const {
  if (!std::isfinite(state_->median_factor)) return OptionProblem{OptionProblem::Kind::bad_value, "median_factor", "a finite number"};
  return state_->decision ? state_->decision->check() : std::nullopt;
}

namespace {

void decide(const EdgeMapView& view, const ThresholdOptions& options, Threshold& result) {
  ChainCollector collector(options.closed_only(), true);
  result.pixels_read = static_cast<int64_t>(count_set_pixels(view, options.threads()));
  TraceOptions trace;
  trace.record_values = true;
  trace.threads = options.threads();
  // The open pass's chains are counted on their way when the collector
  // drops them; otherwise from the collector (which the threaded trace
  // fills at once).
  if (options.closed_only()) {
    Counting counting(collector, result);
    prepare_and_trace(view, counting, trace);
  } else {
    prepare_and_trace(view, collector, trace);
  }
  result.chains = collector.take_chains();
  // With closed_only the Counting sink has counted the lists already, the dropped open ones
  // included; counting here too would count the closed ones twice.
  if (!options.closed_only()) count_lists(result.chains, result);

  const Chains& chains = result.chains;
  if (options.decision()) {
    // `line` and `line_text` keep their initial values here, as no line is computed.
    result.decision = *options.decision();
  } else {
    std::vector<int32_t> lengths, means;
    as_records(chains, lengths, means);
    const DecisionLine raw = decision_line(lengths, means, options.median_factor());
    result.line_text = format_decision_line(raw);
    // The decision comes from the line that read_back() returns, not from `raw`, which serves for
    // the text.
    result.line = read_back(raw);
    result.decision = result.line.decision();
  }
  const Decision& decision = result.decision;
  // Runs parallel to the chains: kept[i] is 1 or 0 for chain i.
  result.kept.resize(chains.size());
  for (size_t i = 0; i < chains.size(); ++i) result.kept[i] = decision.keeps(chains.lengths()[i], chains.sums()[i]) ? 1 : 0;
}

}  // namespace

Threshold threshold(const EdgeMapView& view, const ThresholdOptions& options) {
  check_edge_map_size(view);
  // Refused before any counting or tracing, so decide() never sees a factor that is not finite.
  if (const std::optional<OptionProblem> problem = options.check()) throw Fatal(ErrorKind::usage, "threshold: " + to_string(*problem));
  Threshold result;
  guard_memory([&] { decide(view, options, result); });
  return result;
}

}  // namespace pixchain
