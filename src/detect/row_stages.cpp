#include "detect/row_stages.hpp"

#include <cmath>

#if defined(__x86_64__) && !defined(PIX_NO_FMA_KERNELS)
#include <immintrin.h>
#define PIX_FMA_KERNELS 1
#endif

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
  for (float& w : weights) w = static_cast<float>(w / sum);
  return weights;
}

namespace {

// A blur of a known radius: each output summed in registers, in the order
// of the loops below (centre, then k = 1, 2, ...), so the same floats.
template <int kRadius>
inline void blur_row_of_radius(const float* __restrict p, int width, const float* __restrict w, float* __restrict sum) {
  for (int x = 0; x < width; ++x) {
    float s = w[0] * p[x];
    for (int k = 1; k <= kRadius; ++k) s += w[k] * (p[x - k] + p[x + k]);
    sum[x] = s;
  }
}

// The same, every second column (output i at input 2 i), as the passes
// below sum it: centre, then k = 1, 2, ...
template <int kRadius>
inline void blur_halved_of_radius(const float* __restrict p, int half, const float* __restrict w, float* __restrict sum) {
  for (int i = 0; i < half; ++i) {
    float s = w[0] * p[2 * i];
    for (int k = 1; k <= kRadius; ++k) s += w[k] * (p[2 * i - k] + p[2 * i + k]);
    sum[i] = s;
  }
}

template <int kRadius>
inline void blur_column_of_radius(const float* __restrict w, const float* __restrict centre, const float* const* up, const float* const* down, int n,
    float* __restrict sum) {
  const float* a[kRadius];
  const float* b[kRadius];
  for (int k = 0; k < kRadius; ++k) a[k] = up[k], b[k] = down[k];
  for (int x = 0; x < n; ++x) {
    float s = w[0] * centre[x];
    for (int k = 1; k <= kRadius; ++k) s += w[k] * (a[k - 1][x] + b[k - 1][x]);
    sum[x] = s;
  }
}

// Two output rows at once, rows[j] being input row at - kRadius + j: the
// first at `at`, the second at at + 1, each summed as blur_column_of_radius
// sums it.
template <int kRadius>
inline void blur_column_pair_of_radius(const float* __restrict w, const float* const* rows, int n, float* __restrict first,
    float* __restrict second) {
  constexpr int kRows = 2 * kRadius + 2;
  const float* r[kRows];
  for (int j = 0; j < kRows; ++j) r[j] = rows[j];
  for (int x = 0; x < n; ++x) {
    float v[kRows];
    for (int j = 0; j < kRows; ++j) v[j] = r[j][x];
    float s0 = w[0] * v[kRadius], s1 = w[0] * v[kRadius + 1];
    for (int k = 1; k <= kRadius; ++k) {
      s0 += w[k] * (v[kRadius - k] + v[kRadius + k]);
      s1 += w[k] * (v[kRadius + 1 - k] + v[kRadius + 1 + k]);
    }
    first[x] = s0;
    second[x] = s1;
  }
}

// The clones behind a function of the header are local to this file (a
// clone is resolved through an exported symbol otherwise).
PIX_VECTOR_CLONES
void blur_row_clones(const float* row, int width, const std::vector<float>& w, bool decimate, std::vector<float>& padded, float* out) {
  const int radius = static_cast<int>(w.size()) - 1;
  padded.resize(static_cast<size_t>(width + 2 * radius));
  // The row with its border repeated `radius` times on either side.
  std::fill_n(padded.begin(), radius, row[0]);
  std::copy_n(row, width, padded.begin() + radius);
  std::fill_n(padded.begin() + radius + width, radius, row[width - 1]);
  const float* __restrict p = padded.data() + radius;
  float* __restrict sum = out;
  if (!decimate) {
    switch (radius) {
      case 3: return blur_row_of_radius<3>(p, width, w.data(), sum);
      case 6: return blur_row_of_radius<6>(p, width, w.data(), sum);
      default: break;
    }
    for (int x = 0; x < width; ++x) sum[x] = w[0] * p[x];
    for (int k = 1; k <= radius; ++k) {
      const float wk = w[static_cast<size_t>(k)];
      for (int x = 0; x < width; ++x) sum[x] += wk * (p[x - k] + p[x + k]);
    }
    return;
  }
  const int half = (width + 1) / 2;
  switch (radius) {
    case 3: return blur_halved_of_radius<3>(p, half, w.data(), sum);
    case 6: return blur_halved_of_radius<6>(p, half, w.data(), sum);
    default: break;
  }
  for (int i = 0; i < half; ++i) sum[i] = w[0] * p[2 * i];
  for (int k = 1; k <= radius; ++k) {
    const float wk = w[static_cast<size_t>(k)];
    for (int i = 0; i < half; ++i) sum[i] += wk * (p[2 * i - k] + p[2 * i + k]);
  }
}

PIX_VECTOR_CLONES
void sobel_row_clones(const float* up, const float* mid, const float* down, int width, float* out_x, float* out_y) {
  const auto at = [&](int x, int l, int r) {
    const Gradient g = sobel(up, mid, down, l, x, r);
    out_x[x] = g.gx;
    out_y[x] = g.gy;
  };
  if (width == 1) {
    at(0, 0, 0);
    return;
  }
  at(0, 0, 1);
  const float* __restrict u = up, * __restrict m = mid, * __restrict d = down;
  float* __restrict gx = out_x, * __restrict gy = out_y;
  for (int x = 1; x + 1 < width; ++x) {
    gx[x] = (u[x + 1] + 2 * m[x + 1] + d[x + 1]) - (u[x - 1] + 2 * m[x - 1] + d[x - 1]);
    gy[x] = (d[x - 1] + 2 * d[x] + d[x + 1]) - (u[x - 1] + 2 * u[x] + u[x + 1]);
  }
  at(width - 1, width - 2, width - 1);
}

#ifdef PIX_FMA_KERNELS
// The interior columns first .. end - 1 of sobel_row's with the fused
// multiply-add of AVX2 machines: u + 2 m in one rounding is the plain sum,
// 2 m being exact, so the same floats; it moves four of the fourteen
// additions to the multipliers, where the plain loop has them all on the
// adders.
__attribute__((target("avx2,fma"))) void sobel_interior_fma(const float* u, const float* m, const float* d, int first, int end, float* gx,
    float* gy) {
  const __m256 two = _mm256_set1_ps(2.0f);
  int x = first;
  for (; x + 8 <= end; x += 8) {
    const __m256 ul = _mm256_loadu_ps(u + x - 1), uc = _mm256_loadu_ps(u + x), ur = _mm256_loadu_ps(u + x + 1);
    const __m256 ml = _mm256_loadu_ps(m + x - 1), mr = _mm256_loadu_ps(m + x + 1);
    const __m256 dl = _mm256_loadu_ps(d + x - 1), dc = _mm256_loadu_ps(d + x), dr = _mm256_loadu_ps(d + x + 1);
    const __m256 right = _mm256_add_ps(_mm256_fmadd_ps(two, mr, ur), dr), left = _mm256_add_ps(_mm256_fmadd_ps(two, ml, ul), dl);
    _mm256_storeu_ps(gx + x, _mm256_sub_ps(right, left));
    const __m256 below = _mm256_add_ps(_mm256_fmadd_ps(two, dc, dl), dr), above = _mm256_add_ps(_mm256_fmadd_ps(two, uc, ul), ur);
    _mm256_storeu_ps(gy + x, _mm256_sub_ps(below, above));
  }
  for (; x < end; ++x) {
    const Gradient g = sobel(u, m, d, x - 1, x, x + 1);
    gx[x] = g.gx;
    gy[x] = g.gy;
  }
}

bool has_fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
#endif

}  // namespace

void blur_row(const float* row, int width, const std::vector<float>& w, bool decimate, std::vector<float>& padded, float* out) {
  blur_row_clones(row, width, w, decimate, padded, out);
}

void sobel_row(const float* up, const float* mid, const float* down, int width, float* gx, float* gy) {
#ifdef PIX_FMA_KERNELS
  if (width >= 2 && has_fma()) {
    for (int x : {0, width - 1}) {
      const Gradient g = sobel(up, mid, down, std::max(x - 1, 0), x, std::min(x + 1, width - 1));
      gx[x] = g.gx;
      gy[x] = g.gy;
    }
    return sobel_interior_fma(up, mid, down, 1, width - 1, gx, gy);
  }
#endif
  sobel_row_clones(up, mid, down, width, gx, gy);
}

namespace {

// Output row = w[0] centre + the sum over k of w[k] (up[k - 1] + down[k - 1]).
PIX_VECTOR_CLONES
void blur_column(const std::vector<float>& w, const float* centre, const float* const* up, const float* const* down, int n, float* out) {
  switch (w.size() - 1) {
    case 3: return blur_column_of_radius<3>(w.data(), centre, up, down, n, out);
    case 6: return blur_column_of_radius<6>(w.data(), centre, up, down, n, out);
    default: break;
  }
  float* __restrict sum = out;
  for (int x = 0; x < n; ++x) sum[x] = w[0] * centre[x];
  for (size_t k = 1; k < w.size(); ++k) {
    const float* __restrict a = up[k - 1];
    const float* __restrict b = down[k - 1];
    const float wk = w[k];
    for (int x = 0; x < n; ++x) sum[x] += wk * (a[x] + b[x]);
  }
}

PIX_VECTOR_CLONES
void blur_column_pair(const std::vector<float>& w, const float* const* rows, int n, float* first, float* second) {
  if (w.size() == 4) return blur_column_pair_of_radius<3>(w.data(), rows, n, first, second);
  return blur_column_pair_of_radius<6>(w.data(), rows, n, first, second);
}

}  // namespace

void ColumnBlur::make(int y) {
  const int radius = static_cast<int>(weights_.size()) - 1;
  if (pairs_) {
    if (y == made_ahead_) return;
    if (y + 1 < height()) {
      for (const Source& source : sources_) source.stage->row(y + radius + 1, source.plane);
      rows_.resize(static_cast<size_t>(2 * radius + 2));
      for (size_t p = 0; p < sources_.size(); ++p) {
        if (is_zero(static_cast<int>(p))) continue;
        for (int j = 0; j < 2 * radius + 2; ++j) rows_[static_cast<size_t>(j)] = sources_[p].stage->row(y - radius + j, sources_[p].plane);
        blur_column_pair(weights_, rows_.data(), width(), slot(y, static_cast<int>(p)), slot(y + 1, static_cast<int>(p)));
      }
      made_ahead_ = y + 1;
      return;
    }
  }
  const int at = decimate_ ? 2 * y : y;
  // The rows below first: the rings then hold every row the sums read.
  for (const Source& source : sources_)
    if (!source.blurred) source.stage->row(at + radius, source.plane);
  up_.resize(static_cast<size_t>(radius));
  down_.resize(static_cast<size_t>(radius));
  for (size_t p = 0; p < sources_.size(); ++p) {
    const Source& source = sources_[p];
    if (is_zero(static_cast<int>(p))) continue;
    float* out = slot(y, static_cast<int>(p));
    if (source.blurred) {
      const float* full = source.stage->row(at, source.plane);
      for (int x = 0; x < width(); ++x) out[x] = full[2 * x];
      continue;
    }
    for (int k = 1; k <= radius; ++k) {
      up_[static_cast<size_t>(k - 1)] = source.stage->row(at - k, source.plane);
      down_[static_cast<size_t>(k - 1)] = source.stage->row(at + k, source.plane);
    }
    blur_column(weights_, source.stage->row(at, source.plane), up_.data(), down_.data(), width(), out);
  }
}

}  // namespace pixchain::stages
