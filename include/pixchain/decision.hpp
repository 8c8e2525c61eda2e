// Deciding which chains to keep, from their length and the sum of their
// pixel values, and the line of two points that pixchain -d takes.
//
//   linear        keeps a chain when its mean magnitude m lies strictly
//                 above the line m = slope x length + intercept
//   significance  keeps it when m > med_mag + dev x fact / sqrt(length)
//
// Every step is written once, inside the library, in the precision it must
// have: the functions are pure and compare strictly (a value equal to its
// threshold fails, and so does NaN).
#pragma once

#include "pixchain/export.hpp"
#include "pixchain/options.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pixchain {

// The truncating integer mean carried by line records and statistics lines.
inline int64_t integer_mean(int64_t sum, int64_t length) { return sum / length; }

// The float steps below are compiled inside the library, with no
// contraction into fused multiply-adds, whatever the caller's flags.

// The mean the decisions use: float(sum) / float(length), in float.
PIXCHAIN_API float real_mean(int64_t sum, int64_t length);

// -d xx1 yy1 xx2 yy2: slope = (yy2 - yy1) / (xx2 - xx1) in float; the
// intercept is yy1 itself.
PIXCHAIN_API float decision_slope(float xx1, float yy1, float xx2, float yy2);

// Passes when m - slope*n - intercept > 0, each step rounded to float.
PIXCHAIN_API bool passes_linear(int64_t length, int64_t sum, float slope, float intercept);

// Passes when m > float(double(dev*fact) / sqrt(double(n)) + double(med_mag)).
PIXCHAIN_API bool passes_significance(int64_t length, int64_t sum, float med_mag, float dev, float fact);

// A decision as a value, made by its named constructors and read by name;
// its fields live in the library, so that a new rule with fields of its own
// changes no caller's ABI (README, "As a library").
class PIXCHAIN_API Decision {
 public:
  enum class Kind { none, linear, significance };

  Decision();  // kind none: keeps every chain
  Decision(const Decision& other);
  Decision& operator=(const Decision& other);
  ~Decision();

  // The line through the two points that pixchain -d takes: slope from
  // both, and yy1 as the intercept (the line passes through (xx1, yy1)
  // only when xx1 is 0, which is what the decision line gives).
  static Decision linear(float xx1, float yy1, float xx2, float yy2);
  static Decision significance(float med_mag, float dev, float fact = 2.0f);

  Kind kind() const;
  float slope() const, intercept() const;            // linear (else 0)
  float med_mag() const, dev() const, fact() const;  // significance (else 0, 0, 2)

  // Kind none keeps every chain.
  bool keeps(int64_t length, int64_t sum) const;

  // The first problem, or nothing: a significance decision's numbers must
  // be finite (a linear one's slope may be infinite, as -d 0 1 0 2 gives).
  std::optional<OptionProblem> check() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Two points of a decision line in the plane of length against mean
// magnitude: the four numbers of pixchain -d.
struct DecisionLine {
  float xx1 = 0, yy1 = 0, xx2 = 0, yy2 = 0;

  Decision decision() const { return Decision::linear(xx1, yy1, xx2, yy2); }
};

// "%f %f %f %f\n", cutline's line.
PIXCHAIN_API std::string format_decision_line(const DecisionLine& line);

}  // namespace pixchain
