// The decisions on a list, from its length and the sum of its pixel values.
//
// Every step is written once here, in the precision it must have; the
// functions are pure and compare strictly (a value equal to its threshold
// fails, and so does NaN).
#pragma once

#include <cmath>
#include <cstdint>

namespace pix {

// The truncating integer mean carried by line records and statistics lines.
inline int64_t integer_mean(int64_t weight, int64_t length) { return weight / length; }

// The mean the decisions use: float(weight) / float(length), in float.
inline float real_mean(int64_t weight, int64_t length) {
  return static_cast<float>(weight) / static_cast<float>(length);
}

// -d xx1 yy1 xx2 yy2: slope = (yy2 - yy1) / (xx2 - xx1) in float; the
// intercept is yy1 itself.
inline float decision_slope(float xx1, float yy1, float xx2, float yy2) {
  const float rise = yy2 - yy1;
  const float run = xx2 - xx1;
  return rise / run;
}

// Passes when m - slope*n - intercept > 0, each step rounded to float.
inline bool passes_linear(int64_t length, int64_t weight, float slope, float intercept) {
  const float n = static_cast<float>(length);
  const float m = real_mean(weight, length);
  const float p = slope * n;
  const float d = m - p;
  const float s = d - intercept;
  return s > 0.0f;
}

// Passes when m > float(double(dev*fact) / sqrt(double(n)) + double(med_mag)).
inline bool passes_significance(int64_t length, int64_t weight, float med_mag, float dev, float fact) {
  const float m = real_mean(weight, length);
  const float a = dev * fact;
  const double t = static_cast<double>(a) / std::sqrt(static_cast<double>(length));
  const double u = t + static_cast<double>(med_mag);
  return m > static_cast<float>(u);
}

}  // namespace pix
