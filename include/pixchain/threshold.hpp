// The whole job in one call: trace a map, find the robust decision line of
// its chains, and decide which to keep, exactly as the three-step route
//   pixchain -i MAP -o S; cutline S FACTOR; pixchain -i MAP -o L -d $(cutline ...)
// would, but without cutline's limit of 100000 records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pixchain/decision.hpp"
#include "pixchain/export.hpp"
#include "pixchain/image.hpp"
#include "pixchain/trace.hpp"

namespace pixchain {

// Set by name, read by name; its fields live in the library, so that one
// more does not change the ABI (README, "As a library").
class PIXCHAIN_API ThresholdOptions {
 public:
  ThresholdOptions();
  ThresholdOptions(const ThresholdOptions& other);
  ThresholdOptions& operator=(const ThresholdOptions& other);
  ~ThresholdOptions();

  ThresholdOptions& set_median_factor(float median_factor);  // of the robust line: finite (default: 2)
  ThresholdOptions& set_closed_only(bool closed_only);       // as pixchain -c: only the closed pass's chains count
  ThresholdOptions& set_threads(int threads);                // as TraceOptions::threads (default: 1)
  // A decision given, instead of the robust line (as pixchain -d or -D
  // instead of cutline's numbers); the median factor is then unused.
  ThresholdOptions& set_decision(const Decision& decision);

  float median_factor() const;
  bool closed_only() const;
  int threads() const;
  const std::optional<Decision>& decision() const;

  // The first problem, or nothing: a median factor that is no finite
  // number, or what the decision's check() finds. threshold() refuses
  // what this refuses.
  std::optional<OptionProblem> check() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct Threshold {
  Chains chains;              // the chains of the summary, with their pixel values
  std::vector<uint8_t> kept;  // per chain: 1 when it passes the decision, else 0
  Decision decision;          // the one that decided: the robust line's, or the one given
  DecisionLine line;          // as pixchain reads it from cutline's line (zero when a decision was given)
  std::string line_text;      // cutline's line itself, "%f %f %f %f\n" ("" when a decision was given)
  int64_t lists_traced = 0;   // every chain of both passes, also under closed_only
  int64_t pixels_traced = 0;  // their pixels
  int64_t open_lists = 0;     // of those, the open pass's
  int64_t open_pixels = 0;
  int64_t pixels_read = 0;  // set in the map before preparation
};

// The robust line of the chains' lengths and truncated mean magnitudes
// (32-bit, as cutline reads them from a summary), as cutline finds it:
// medians at position n/2 (1-based, ascending), median absolute
// deviations likewise, then in float32
//   xx1 = 0                      yy1 = median_y + factor x deviation_y
//   xx2 = median_x + factor x deviation_x
//   yy2 = median_y + (factor x deviation_y) / 2
// The numbers are returned as pixchain reads them from the line cutline
// prints ("%f" each, then back to float), so the decision made with them is
// the one of the three-step route. No limit on the number of chains.
PIXCHAIN_API DecisionLine robust_decision_line(const Chains& chains, float median_factor);

// Traces `view` (only read). Throws Fatal: out_of_memory when the chains do
// not fit in memory, usage for a negative size or for options that
// ThresholdOptions::check() refuses.
PIXCHAIN_API Threshold threshold(const EdgeMapView& view, const ThresholdOptions& options = {});

// The edge map of the kept chains: each of their pixels with its value, the
// rest 0 (what pixdraw -m draws from the kept lists). draw_kept sets the
// kept pixels in `canvas`, a map of the caller's.
PIXCHAIN_API void draw_kept(const Threshold& job, CharImage& canvas);
PIXCHAIN_API CharImage kept_map(const Threshold& job, int width, int height);
// The same from the chains and their mask (one byte per chain, not 0 for
// a kept one). Throws
// Fatal (usage) for a mask of another length, chains traced without their
// values, or a kept chain beyond the canvas or the width x height map.
PIXCHAIN_API void draw_kept(const Chains& chains, std::span<const uint8_t> kept, CharImage& canvas);
PIXCHAIN_API CharImage kept_map(const Chains& chains, std::span<const uint8_t> kept, int width, int height);

}  // namespace pixchain
