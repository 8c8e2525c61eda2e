#include "picture/edges.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "image/fatal.hpp"

namespace pixchain {

namespace {

// The kernel of `sigma`, bounded by the image: taps beyond `longest_side`
// all read the replicated border, so their weights are folded into the
// last tap (the same sum, without the rows and columns that repeat it).
std::vector<float> gaussian(float sigma, int longest_side) {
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
  return weights;  // the centre first, then one side; the other mirrors it
}

// One row smoothed along itself into `out`, through a copy with replicated
// ends. Every loop runs along the row, so that it vectorises.
void smooth_row(const float* row, int width, const std::vector<float>& w, std::vector<float>& padded, float* out) {
  const int radius = static_cast<int>(w.size()) - 1;
  for (int i = 0; i < width + 2 * radius; ++i) padded[static_cast<size_t>(i)] = row[std::clamp(i - radius, 0, width - 1)];
  const float* __restrict p = padded.data() + radius;
  float* __restrict sum = out;
  for (int x = 0; x < width; ++x) sum[x] = w[0] * p[x];
  for (int k = 1; k <= radius; ++k) {
    const float wk = w[static_cast<size_t>(k)];
    for (int x = 0; x < width; ++x) sum[x] += wk * (p[x - k] + p[x + k]);
  }
}

// The median absolute response of the high-pass mask over the interior
// (every other row), divided by 6 x 0.6745: sigma of white noise, robust to
// the edges. The responses are counted by the top 16 bits of their float
// representation, which orders non-negative floats: bins 0.8 % wide at
// every scale, so that 8-bit and 16-bit images alike are measured finely.
class NoiseEstimate {
 public:
  explicit NoiseEstimate(int width) : histogram_(kBins, 0), response_(static_cast<size_t>(std::max(width - 2, 0))) {}

  // Rows y - 1, y and y + 1 of the image, for every other interior row y.
  void add(const float* __restrict a, const float* __restrict b, const float* __restrict c) {
    const int width = static_cast<int>(response_.size()) + 2;
    count_ += response_.size();
    uint32_t* __restrict r = response_.data();
    for (int x = 1; x + 1 < width; ++x) {
      const float v = (a[x - 1] - 2 * a[x] + a[x + 1]) - 2 * (b[x - 1] - 2 * b[x] + b[x + 1]) + (c[x - 1] - 2 * c[x] + c[x + 1]);
      r[x - 1] = std::bit_cast<uint32_t>(std::fabs(v)) >> 16;
    }
    for (uint32_t bin : response_) ++histogram_[std::min<size_t>(bin, kBins - 1)];
  }

  double sigma() const {
    const double half = 0.5 * static_cast<double>(count_);
    double below = 0;
    for (size_t i = 0; i < kBins; ++i) {
      const double here = static_cast<double>(histogram_[i]);
      if (below + here >= half) {
        const double low = std::bit_cast<float>(static_cast<uint32_t>(i << 16));
        const double high = std::bit_cast<float>(static_cast<uint32_t>((i + 1) << 16));
        return (low + (high - low) * (half - below) / std::max(here, 1.0)) / (6.0 * 0.6745);
      }
      below += here;
    }
    return 0;
  }

 private:
  static constexpr size_t kBins = size_t{1} << 15;
  std::vector<uint64_t> histogram_;
  std::vector<uint32_t> response_;
  uint64_t count_ = 0;
};

// |the Gaussian convolved with [1 2 1]| x |the Gaussian convolved with
// [-1 0 1]|: the L2 norm of the kernel that takes the image to gx.
double gradient_kernel_norm(const std::vector<float>& w) {
  const int radius = static_cast<int>(w.size()) - 1;
  const auto g = [&](int k) { return std::abs(k) <= radius ? double{w[static_cast<size_t>(std::abs(k))]} : 0.0; };
  double smooth = 0, derivative = 0;
  for (int i = -radius - 1; i <= radius + 1; ++i) {
    const double s = g(i - 1) + 2 * g(i) + g(i + 1), d = g(i - 1) - g(i + 1);
    smooth += s * s;
    derivative += d * d;
  }
  return std::sqrt(smooth * derivative);
}

float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

struct Gradient {
  float gx, gy;
};

// The Sobel gradient at x from its left and right neighbours' columns l
// and r (x - 1 and x + 1, or x itself at a border, replicated).
inline Gradient sobel(const float* up, const float* mid, const float* down, int l, int x, int r) {
  const float gx = (up[r] + 2 * mid[r] + down[r]) - (up[l] + 2 * mid[l] + down[l]);
  const float gy = (down[l] + 2 * down[x] + down[r]) - (up[l] + 2 * up[x] + up[r]);
  return {gx, gy};
}

}  // namespace

CharImage detect_edges(SampleRows& image, const EdgeOptions& options, EdgeReport* report) {
  if (!(options.sigma > 0) || !std::isfinite(options.sigma) || !(options.noise_factor > 0) || !std::isfinite(options.noise_factor))
    throw Fatal(ErrorKind::usage, Stream::err, "detect_edges: sigma and noise factor must be positive numbers\n");
  if (options.sigma > kMaxSigma) throw Fatal(ErrorKind::usage, Stream::err, "detect_edges: sigma must be at most 100\n");
  const ImageInfo& info = image.info();
  const int width = info.width, height = info.height, channels = info.channels;
  check_room(uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height), "", width, height);
  CharImage map = malloc_char_image(width, height);
  EdgeReport local;
  EdgeReport& out = report ? *report : local;
  out = EdgeReport{};

  const std::vector<float> w = gaussian(options.sigma, std::max(width, height));
  const size_t row_size = static_cast<size_t>(width);
  // Rows as grey levels: colour by its luma.
  std::vector<float> samples(row_size * static_cast<size_t>(channels));
  const auto read_grey = [&](float* grey) {
    if (channels == 1) {
      image.next(grey);
      return;
    }
    image.next(samples.data());
    for (size_t x = 0; x < row_size; ++x) grey[x] = luma(samples[3 * x], samples[3 * x + 1], samples[3 * x + 2]);
  };
  if (width < 3 || height < 3) {
    std::vector<float> grey(row_size);
    for (int y = 0; y < height; ++y) read_grey(grey.data());
    image.finish();
    return map;
  }

  // One sweep down the image, every stage in a ring of rows: the rows as
  // read (three, for the noise), smoothed along themselves (H, 2 radius + 1
  // of them), then down the columns (S, four), their magnitudes (M, four),
  // and the suppression of a row once the rows around it are there.
  const int radius = static_cast<int>(w.size()) - 1, h_slots = 2 * radius + 1;
  std::vector<float> grey_ring(3 * row_size), padded(row_size + 2 * static_cast<size_t>(radius));
  std::vector<float> h_ring(static_cast<size_t>(h_slots) * row_size), s_ring(4 * row_size), m_ring(4 * row_size);
  NoiseEstimate noise(width);
  const auto clamp_row = [&](int y) { return std::clamp(y, 0, height - 1); };
  const auto grey_row = [&](int y) { return grey_ring.data() + static_cast<size_t>(y % 3) * row_size; };
  const auto h_row = [&](int y) { return h_ring.data() + static_cast<size_t>(clamp_row(y) % h_slots) * row_size; };
  const auto s_row = [&](int y) { return s_ring.data() + static_cast<size_t>(clamp_row(y) % 4) * row_size; };
  const auto m_row = [&](int y) { return m_ring.data() + static_cast<size_t>(clamp_row(y) % 4) * row_size; };
  int h_done = -1, s_done = -1, m_done = -1;
  const auto ensure_h = [&](int y) {
    for (; h_done < std::min(y, height - 1); ++h_done) {
      const int at = h_done + 1;
      read_grey(grey_row(at));
      if (at >= 2 && (at - 1) % 2 == 1) noise.add(grey_row(at - 2), grey_row(at - 1), grey_row(at));
      smooth_row(grey_row(at), width, w, padded, h_row(at));
    }
  };
  const auto ensure_s = [&](int y) {
    for (; s_done < std::min(y, height - 1); ++s_done) {
      const int at = s_done + 1;
      ensure_h(at + radius);
      float* __restrict sum = s_row(at);
      const float* __restrict centre = h_row(at);
      for (int x = 0; x < width; ++x) sum[x] = w[0] * centre[x];
      for (int k = 1; k <= radius; ++k) {
        const float* __restrict up = h_row(at - k);
        const float* __restrict down = h_row(at + k);
        const float wk = w[static_cast<size_t>(k)];
        for (int x = 0; x < width; ++x) sum[x] += wk * (up[x] + down[x]);
      }
    }
  };
  const auto ensure_m = [&](int y) {
    for (; m_done < std::min(y, height - 1); ++m_done) {
      const int at = m_done + 1;
      ensure_s(at + 1);
      const float *__restrict up = s_row(at - 1), *__restrict mid = s_row(at), *__restrict down = s_row(at + 1);
      float* __restrict m = m_row(at);
      for (int x : {0, width - 1}) {
        const Gradient g = sobel(up, mid, down, std::max(x - 1, 0), x, std::min(x + 1, width - 1));
        m[x] = std::sqrt(g.gx * g.gx + g.gy * g.gy);
      }
      for (int x = 1; x + 1 < width; ++x) {
        const Gradient g = sobel(up, mid, down, x - 1, x, x + 1);
        m[x] = std::sqrt(g.gx * g.gx + g.gy * g.gy);
      }
    }
  };

  // The floor is known only once the noise is, after the sweep; but it is
  // never below what the rounding of integer samples gives, so that a
  // pixel at or under that can be dropped at once. The others are marked in
  // the map and their magnitudes kept in the order of the map.
  const double kernel_norm = gradient_kernel_norm(w);
  const auto least_floor = static_cast<float>(options.noise_factor * ((1.0 / std::sqrt(12.0)) * kernel_norm));
  constexpr float kTan22 = 0.41421356f, kTan67 = 2.41421356f;
  std::vector<float> candidates;
  std::vector<float> kept(row_size);
  for (int y = 1; y + 1 < height; ++y) {
    ensure_m(y + 1);
    const float *__restrict up = s_row(y - 1), *__restrict mid = s_row(y), *__restrict down = s_row(y + 1);
    const float *__restrict m_up = m_row(y - 1), *__restrict m = m_row(y), *__restrict m_down = m_row(y + 1);
    float* __restrict keep = kept.data();
    // Every pixel of the row without a branch, so that the loop vectorises:
    // all eight neighbours are loaded, and those against and along the
    // gradient chosen by selects: across the row (horizontal gradient),
    // down the column (vertical), or along one of the diagonals.
    for (int x = 1; x + 1 < width; ++x) {
      const Gradient g = sobel(up, mid, down, x - 1, x, x + 1);
      const float ax = std::fabs(g.gx), ay = std::fabs(g.gy);
      const bool horizontal = ay <= kTan22 * ax, vertical = ay >= kTan67 * ax, falling = (g.gx > 0) == (g.gy > 0);
      const float left = m[x - 1], right = m[x + 1], above = m_up[x], below_here = m_down[x];
      const float up_left = m_up[x - 1], up_right = m_up[x + 1], down_left = m_down[x - 1], down_right = m_down[x + 1];
      const float diagonal_before = falling ? up_left : up_right, diagonal_after = falling ? down_right : down_left;
      const float before = horizontal ? left : vertical ? above : diagonal_before;
      const float after = horizontal ? right : vertical ? below_here : diagonal_after;
      const float here = m[x];
      const bool survives = (here > least_floor) & (here > before) & (here >= after);
      keep[x] = survives ? here : 0.0f;
    }
    uint8_t* marks = map.row(y);
    for (int x = 1; x + 1 < width; ++x) {
      if (keep[x] == 0.0f) continue;
      candidates.push_back(keep[x]);
      marks[x] = 1;
    }
  }
  ensure_h(height - 1);
  image.finish();

  out.noise_sigma = std::max(noise.sigma(), 1.0 / std::sqrt(12.0));
  out.noise_gradient = out.noise_sigma * kernel_norm;
  out.floor = options.noise_factor * out.noise_gradient;
  const auto floor = static_cast<float>(out.floor);

  // No magnitude exceeds 4 sqrt(2) times the largest sample (the Gaussian
  // sums to 1, each Sobel half to 4).
  constexpr int kBins = 1 << 16;
  std::vector<uint64_t> histogram(kBins, 0);
  const double bin_width = 4 * std::sqrt(2.0) * info.max_value / kBins;
  float highest = 0;
  for (const float here : candidates) {
    if (!(here > floor)) continue;
    ++out.edge_pixels;
    highest = std::max(highest, here);
    ++histogram[static_cast<size_t>(std::min(here / bin_width, kBins - 1.0))];
  }

  // P: the 99th percentile of the survivors' magnitudes.
  const double wanted = 0.99 * static_cast<double>(out.edge_pixels);
  double below = 0, top = highest;
  for (int i = 0; i < kBins; ++i) {
    below += static_cast<double>(histogram[static_cast<size_t>(i)]);
    if (below >= wanted) {
      top = i * bin_width;  // the bin's lower end: the top 1 % reach 255
      break;
    }
  }
  if (!(top > out.floor)) top = highest;
  if (out.edge_pixels > 0) out.top = top;
  const double span = top - out.floor;
  size_t next = 0;
  for (uint8_t& pixel : map.pixels) {
    if (pixel == 0) continue;
    const float magnitude = candidates[next++];
    if (!(magnitude > floor)) {
      pixel = 0;
      continue;
    }
    const double share = std::min(1.0, (magnitude - out.floor) / span);
    pixel = static_cast<uint8_t>(1 + static_cast<int>(254.0 * std::max(share, 0.0)));
  }
  return map;
}

CharImage detect_edges(const SampleImage& image, const EdgeOptions& options, EdgeReport* report) {
  ImageRows rows(image);
  return detect_edges(rows, options, report);
}

}  // namespace pixchain
