// EdgeOptions: its fields, held here so that one more changes no caller,
// and the one check of them that detect_edges and the programs share.
#include <cmath>
#include <cstdio>

#include "pixchain/photographs.hpp"

namespace pixchain {

struct EdgeOptions::State {
  float sigma = 2.0f;
  float noise_factor = 2.0f;
  EdgeDetector detector = EdgeDetector::learned;
  // Tells a given value from a default, so sigma set to 2 still counts as given. No setter clears
  // a flag again.
  bool sigma_set = false, noise_factor_set = false;  // the fast detector's, given
};

EdgeOptions::EdgeOptions() : state_(std::make_unique<State>()) {}
// Copies the State itself, so changing one object leaves the other as it was.
EdgeOptions::EdgeOptions(const EdgeOptions& other) : state_(std::make_unique<State>(*other.state_)) {}
// Writes into the State already owned, so nothing is allocated and self-assignment changes
// nothing.
EdgeOptions& EdgeOptions::operator=(const EdgeOptions& other) {
  *state_ = *other.state_;
  return *this;
}
// Defined here because unique_ptr needs the complete State to delete it.
EdgeOptions::~EdgeOptions() = default;

EdgeOptions& EdgeOptions::set_detector(EdgeDetector detector) {
  state_->detector = detector;
  return *this;
}

// Takes any value, even NaN; check() judges it later, so setters may be called in any order.
EdgeOptions& EdgeOptions::set_sigma(float sigma) {
  state_->sigma = sigma;
  state_->sigma_set = true;
  return *this;
}

EdgeOptions& EdgeOptions::set_noise_factor(float noise_factor) {
  state_->noise_factor = noise_factor;
  state_->noise_factor_set = true;
  return *this;
}

EdgeDetector EdgeOptions::detector() const { return state_->detector; }
float EdgeOptions::sigma() const { return state_->sigma; }
float EdgeOptions::noise_factor() const { return state_->noise_factor; }

// Reports the first problem only: bad values before settings the detector does not take, sigma
// before noise_factor.
std::optional<OptionProblem> EdgeOptions::check() const {
  using Kind = OptionProblem::Kind;
  const State& s = *state_;
  // !(x > 0) holds for NaN too.
  if (!(s.sigma > 0) || !std::isfinite(s.sigma)) return OptionProblem{Kind::bad_value, "sigma", "a positive number"};
  if (s.sigma > kMaxSigma) {
    char rule[32];
    std::snprintf(rule, sizeof rule, "at most %g", static_cast<double>(kMaxSigma));
    return OptionProblem{Kind::bad_value, "sigma", rule};
  }
  if (!(s.noise_factor > 0) || !std::isfinite(s.noise_factor)) return OptionProblem{Kind::bad_value, "noise_factor", "a positive number"};
  // Defaults pass with any detector, since only given values count. When both were given, sigma is
  // the one named.
  if (s.detector != EdgeDetector::fast && (s.sigma_set || s.noise_factor_set))
    return OptionProblem{Kind::not_taken, s.sigma_set ? "sigma" : "noise_factor", "the fast detector"};
  return std::nullopt;
}

}  // namespace pixchain
