/*
 * Tests the mean of a sum over a length against a line in the length, or against a bound that
 * varies with one over its root. Equality fails both tests.
 */
#include "pixchain/decision.hpp"

#include <cmath>

namespace pixchain {

float real_mean(int64_t sum, int64_t length) { return static_cast<float>(sum) / static_cast<float>(length); }

float decision_slope(float xx1, float yy1, float xx2, float yy2) {
  const float rise = yy2 - yy1;
  const float run = xx2 - xx1;
  return rise / run;
}

bool passes_linear(int64_t length, int64_t sum, float slope, float intercept) {
  const float n = static_cast<float>(length);
  const float m = real_mean(sum, length);
  const float p = slope * n;
  const float d = m - p;
  const float s = d - intercept;
  return s > 0.0f;
}

// With length 16, med_mag 10, dev 8 and fact 2 the bound is 10 + 16 / 4 = 14: a sum of 224 fails,
// 225 passes.
bool passes_significance(int64_t length, int64_t sum, float med_mag, float dev, float fact) {
  const float m = real_mean(sum, length);
  const float a = dev * fact;
  const double t = static_cast<double>(a) / std::sqrt(static_cast<double>(length));
  const double u = t + static_cast<double>(med_mag);
  return m > static_cast<float>(u);
}

}  // namespace pixchain
