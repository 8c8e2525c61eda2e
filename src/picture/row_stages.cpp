/*
 * Smooths rows of floats with a Gaussian split into a horizontal and a vertical pass, each able to
 * keep just every second output. Both passes hold half of a symmetric kernel, centre weight first,
 * and add the two samples at distance k before weighting them. The vertical pass pulls its rows
 * from its input by number.
 */
#include "picture/row_stages.hpp"

#include <cmath>

namespace pixchain::stages {

std::vector<float> gaussian_weights(float sigma, int longest_side) {
  // Taps beyond the image all read the repeated border: their weights are
  // folded into the last tap (the same sum, without the rows that repeat it).
  const int full = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
  const int radius = std::min(full, std::max(longest_side, 1));
  std::vector<float> weights(static_cast<size_t>(radius) + 1);
  double sum = 0;
  for (int k = 0; k <= full; ++k) {
    const auto weight = static_cast<float>(std::exp(-0.5 * k * k / (double{sigma} * sigma)));
    if (k <= radius) weights[static_cast<size_t>(k)] = weight;
    else weights.back() += weight;
    sum += (k == 0 ? 1 : 2) * double{weight};
  }
  // The sum counts the centre once and the other taps twice, so w[0] + 2 (w[1] + ...) becomes 1.
  // Sigma 1 with longest_side 2 gives full 3, radius 2 and weights of about 0.399, 0.242 and
  // 0.058, the last holding taps 2 and 3.
  for (float& w : weights) w = static_cast<float>(w / sum);
  return weights;
}

void blur_row(const float* row, int width, const std::vector<float>& w, bool decimate, std::vector<float>& padded, float* out) {
  const int radius = static_cast<int>(w.size()) - 1;
  padded.resize(static_cast<size_t>(width + 2 * radius));
  // Repeats the edge samples so that the sums need no bounds checks; width must be at least 1 for
  // the clamp to be valid.
  for (int i = 0; i < width + 2 * radius; ++i) padded[static_cast<size_t>(i)] = row[std::clamp(i - radius, 0, width - 1)];
  const float* __restrict p = padded.data() + radius;
  float* __restrict sum = out;
  if (!decimate) {
    for (int x = 0; x < width; ++x) sum[x] = w[0] * p[x];
    for (int k = 1; k <= radius; ++k) {
      const float wk = w[static_cast<size_t>(k)];
      for (int x = 0; x < width; ++x) sum[x] += wk * (p[x - k] + p[x + k]);
    }
    return;
  }
  // Rounded up: width 5 gives 3 outputs, centred on samples 0, 2 and 4.
  const int half = (width + 1) / 2;
  for (int i = 0; i < half; ++i) sum[i] = w[0] * p[2 * i];
  for (int k = 1; k <= radius; ++k) {
    const float wk = w[static_cast<size_t>(k)];
    for (int i = 0; i < half; ++i) sum[i] += wk * (p[2 * i - k] + p[2 * i + k]);
  }
}

// Row numbers are not clamped here: y = 0 asks for rows -radius to radius, so input_ must answer
// for rows outside the image.
void ColumnBlur::make(int y) {
  const int radius = static_cast<int>(weights_.size()) - 1;
  const int at = decimate_ ? 2 * y : y;
  const int n = width();
  input_.row(at + radius);  // the rows below first: the ring then holds every row the sum reads
  for (int p = 0; p < planes_; ++p) {
    float* __restrict sum = slot(y, p);
    const float* __restrict centre = input_.row(at, p);
    for (int x = 0; x < n; ++x) sum[x] = weights_[0] * centre[x];
    for (int k = 1; k <= radius; ++k) {
      const float* __restrict up = input_.row(at - k, p);
      const float* __restrict down = input_.row(at + k, p);
      const float wk = weights_[static_cast<size_t>(k)];
      for (int x = 0; x < n; ++x) sum[x] += wk * (up[x] + down[x]);
    }
  }
}

}  // namespace pixchain::stages
