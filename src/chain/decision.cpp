/*
 * Decides from a length and a sum whether something is kept, by a line test, a significance test
 * or no test. The factories fill a State held on the heap, keeps() hands its numbers to the
 * matching free function, and check() reports unusable significance numbers. Both tests ask for a
 * mean strictly above a threshold.
 */
#include "pixchain/decision.hpp"

#include <cmath>
#include <utility>

namespace pixchain {

float real_mean(int64_t sum, int64_t length) { return static_cast<float>(sum) / static_cast<float>(length); }

float decision_slope(float xx1, float yy1, float xx2, float yy2) {
  const float rise = yy2 - yy1;
  const float run = xx2 - xx1;
  return rise / run;
}

// The mean must exceed slope * length + intercept: with slope 1 and intercept 10, length 5 and sum
// 75 give 15 - 5 - 10 = 0, which fails.
bool passes_linear(int64_t length, int64_t sum, float slope, float intercept) {
  const float n = static_cast<float>(length);
  const float m = real_mean(sum, length);
  const float p = slope * n;
  const float d = m - p;
  const float s = d - intercept;
  return s > 0.0f;
}

// The margin over med_mag shrinks with the square root of the length: med_mag 10, dev 4, fact 2
// and length 16 give 10 + 8 / 4 = 12, so a mean of 12 fails.
bool passes_significance(int64_t length, int64_t sum, float med_mag, float dev, float fact) {
  const float m = real_mean(sum, length);
  const float a = dev * fact;
  const double t = static_cast<double>(a) / std::sqrt(static_cast<double>(length));
  const double u = t + static_cast<double>(med_mag);
  return m > static_cast<float>(u);
}

struct Decision::State {
  Kind kind = Kind::none;
  float slope = 0, intercept = 0;           // linear
  float med_mag = 0, dev = 0, fact = 2.0f;  // significance
};

Decision::Decision() : state_(std::make_unique<State>()) {}
// Copies the State itself, so the two decisions share nothing.
Decision::Decision(const Decision& other) : state_(std::make_unique<State>(*other.state_)) {}
Decision& Decision::operator=(const Decision& other) {
  *state_ = *other.state_;
  return *this;
}
Decision::~Decision() = default;

Decision Decision::linear(float xx1, float yy1, float xx2, float yy2) {
  Decision d;
  d.state_->kind = Kind::linear;
  d.state_->slope = decision_slope(xx1, yy1, xx2, yy2);
  d.state_->intercept = yy1;
  return d;
}

Decision Decision::significance(float med_mag, float dev, float fact) {
  Decision d;
  *d.state_ = {Kind::significance, 0, 0, med_mag, dev, fact};
  return d;
}

Decision::Kind Decision::kind() const { return state_->kind; }
float Decision::slope() const { return state_->slope; }
float Decision::intercept() const { return state_->intercept; }
float Decision::med_mag() const { return state_->med_mag; }
float Decision::dev() const { return state_->dev; }
float Decision::fact() const { return state_->fact; }

bool Decision::keeps(int64_t length, int64_t sum) const {
  const State& s = *state_;
  switch (s.kind) {
    case Kind::linear: return passes_linear(length, sum, s.slope, s.intercept);
    case Kind::significance: return passes_significance(length, sum, s.med_mag, s.dev, s.fact);
    case Kind::none: break;
  }
  // With no rule chosen, everything is kept.
  return true;
}

std::optional<OptionProblem> Decision::check() const {
  const State& s = *state_;
  if (s.kind != Kind::significance) return std::nullopt;
  const std::pair<const char*, float> numbers[] = {{"med_mag", s.med_mag}, {"dev", s.dev}, {"fact", s.fact}};
  // Only the first non-finite number, in list order, is reported.
  for (const auto& [name, value] : numbers)
    if (!std::isfinite(value)) return OptionProblem{OptionProblem::Kind::bad_value, name, "a finite number"};
  return std::nullopt;
}

}  // namespace pixchain
