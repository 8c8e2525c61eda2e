// Lightness as both detectors see it: L = 100 x (sample / max)^(2.2 / 3),
// the cube root of the sample's linear light, with the exponent in float
// (one definition, so that the two detectors draw the same lightness under
// their curves); a table for integer samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixchain {

class LightnessScale {
 public:
  static constexpr float kExponent = 2.2f / 3.0f;

  explicit LightnessScale(float max_value) : max_(max_value) {
    if (max_value == std::floor(max_value) && max_value <= 65535) {
      table_.resize(static_cast<size_t>(max_value) + 1);
      for (size_t v = 0; v < table_.size(); ++v) table_[v] = of(static_cast<float>(v));
    }
  }

  // L of any sample, clamped to 0 .. max first.
  float of(float sample) const {
    const double share = std::clamp(double{sample} / double{max_}, 0.0, 1.0);
    return static_cast<float>(100.0 * std::pow(share, double{kExponent}));
  }

  // The same, through the table for an integer sample within it.
  float operator()(float sample) const {
    if (sample >= 0 && sample < static_cast<float>(table_.size()) && sample == std::floor(sample)) return table_[static_cast<size_t>(sample)];
    return of(sample);
  }

  // L of each integer sample 0 .. max; empty when max is no integer or above 65535.
  const std::vector<float>& table() const { return table_; }

 private:
  float max_;
  std::vector<float> table_;
};

// L as the lightness plane's byte, 0 .. 251.
inline uint8_t lightness_byte(float l) { return static_cast<uint8_t>(std::clamp(l * 2.51f + 0.5f, 0.0f, 251.0f)); }

}  // namespace pixchain
