#include "pixchain/threshold.hpp"

#include <algorithm>
#include <cmath>

#include "chain/bitmap.hpp"
#include "image/image.hpp"
#include "io/fatal.hpp"
#include "robust/statistics.hpp"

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
  ChainStore store() override { return next_.store(); }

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
  return robust_decision_line(lengths, means, median_factor);
}

struct ThresholdOptions::State {
  float median_factor = 2.0f;
  bool closed_only = false;
  int threads = 1;
  std::optional<Decision> decision;
};

ThresholdOptions::ThresholdOptions() : state_(std::make_unique<State>()) {}
ThresholdOptions::ThresholdOptions(const ThresholdOptions& other) : state_(std::make_unique<State>(*other.state_)) {}
ThresholdOptions& ThresholdOptions::operator=(const ThresholdOptions& other) {
  *state_ = *other.state_;
  return *this;
}
ThresholdOptions::~ThresholdOptions() = default;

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
  if (!options.closed_only()) count_lists(result.chains, result);

  const Chains& chains = result.chains;
  if (options.decision()) {
    result.decision = *options.decision();
  } else {
    std::vector<int32_t> lengths, means;
    as_records(chains, lengths, means);
    const DecisionLine raw = decision_line(lengths, means, options.median_factor());
    result.line_text = format_decision_line(raw);
    result.line = read_back(raw);
    result.decision = result.line.decision();
  }
  const Decision& decision = result.decision;
  result.kept.resize(chains.size());
  for (size_t i = 0; i < chains.size(); ++i) result.kept[i] = decision.keeps(chains.lengths()[i], chains.sums()[i]);
}

}  // namespace

Threshold threshold(const EdgeMapView& view, const ThresholdOptions& options) {
  check_edge_map_size(view);
  if (const std::optional<OptionProblem> problem = options.check())
    throw Fatal(ErrorKind::usage, Stream::err, "threshold: " + to_string(*problem) + "\n");
  Threshold result;
  guard_memory([&] { decide(view, options, result); });
  return result;
}


namespace {

// A mask of every chain, and kept chains within the map: a caller's
// mistake, not the chains'.
void check_kept(const Chains& chains, const std::vector<bool>& kept, int width, int height, const char* function) {
  if (kept.size() != chains.size())
    throw Fatal(ErrorKind::usage, Stream::err, format("%s: %zu flags for %zu chains\n", function, kept.size(), chains.size()));
  for (size_t i = 0; i < chains.size(); ++i)
    if (kept[i])
      for (const Point p : chains.points_of(i))
        if (p.x < 0 || p.row < 0 || p.x >= width || p.row >= height)
          throw Fatal(ErrorKind::usage, Stream::err, format("%s: chain %zu has a point outside the %d x %d map\n", function, i, width, height));
  if (chains.values().size() != chains.points().size())
    throw Fatal(ErrorKind::usage, Stream::err, format("%s: chains traced without their values (TraceOptions::record_values)\n", function));
}

}  // namespace

void draw_kept(const Chains& chains, const std::vector<bool>& kept, CharImage& canvas) {
  if (canvas.width < 0 || canvas.height < 0 || canvas.pixels.size() != static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height))
    throw Fatal(ErrorKind::usage, Stream::err, format("draw_kept: a canvas of %d x %d pixels holding %zu\n", canvas.width, canvas.height, canvas.pixels.size()));
  check_kept(chains, kept, canvas.width, canvas.height, "draw_kept");
  for (size_t i = 0; i < chains.size(); ++i) {
    if (!kept[i]) continue;
    const size_t begin = static_cast<size_t>(chains.offsets()[i]);
    for (size_t k = begin; k < begin + static_cast<size_t>(chains.lengths()[i]); ++k)
      canvas.at(chains.points()[k].row, chains.points()[k].x) = chains.values()[k];
  }
}

void draw_kept(const Threshold& job, CharImage& canvas) { draw_kept(job.chains, job.kept, canvas); }

CharImage kept_map(const Chains& chains, const std::vector<bool>& kept, int width, int height) {
  check_kept(chains, kept, width, height, "kept_map");
  CharImage map = malloc_char_image(width, height);
  draw_kept(chains, kept, map);
  return map;
}

CharImage kept_map(const Threshold& job, int width, int height) { return kept_map(job.chains, job.kept, width, height); }

Threshold threshold_in_place(CharImage& map, const ThresholdOptions& options) {
  Threshold result = threshold(EdgeMapView::of(map), options);
  std::fill(map.pixels.begin(), map.pixels.end(), uint8_t{0});
  return result;
}

}  // namespace pixchain
