#include "detect/edges.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "util/parallel.hpp"
#include "io/fatal.hpp"
#include "detect/boundary_model.hpp"
#include "detect/learned_edges.hpp"
#include "detect/lightness.hpp"
#include "detect/row_stages.hpp"

namespace pixchain {

namespace {

using stages::Stage;

// Columns first .. end - 1.
struct Columns {
  int first, end;
};

// A part of the image detected as an image of its own, all its rows (the
// whole image, or a strip of its columns): the columns of the whole image
// it is made of, and its own among them, whose pixels it keeps.
struct Part {
  Columns made, own;
};

// The part's own columns that are pixels' centres (the whole image's first
// and last columns are none), counted from its first made column.
Columns own_interior(const Part& part, int full_width) {
  const int dx = part.made.first;
  return {std::max(part.own.first, 1) - dx, std::min(part.own.end, full_width - 1) - dx};
}

// The median absolute response of the high-pass mask over the interior
// (every other row), divided by 6 x 0.6745: sigma of white noise, robust to
// the edges. The responses are counted by the top 16 bits of their float
// representation, which orders non-negative floats: bins 0.8 % wide at
// every scale.
class NoiseEstimate {
 public:
  explicit NoiseEstimate(int width) : histogram_(kBins, 0), response_(static_cast<size_t>(std::max(width - 2, 0))) {}

  // Rows y - 1, y and y + 1, for every other interior row y; the responses
  // of `columns`, all within 1 .. width - 2.
  void add(const float* __restrict a, const float* __restrict b, const float* __restrict c, Columns columns) {
    const size_t n = static_cast<size_t>(std::max(columns.end - columns.first, 0));
    count_ += n;
    uint32_t* __restrict r = response_.data();
    for (int x = columns.first; x < columns.end; ++x) {
      const float v = (a[x - 1] - 2 * a[x] + a[x + 1]) - 2 * (b[x - 1] - 2 * b[x] + b[x + 1]) + (c[x - 1] - 2 * c[x] + c[x + 1]);
      r[x - columns.first] = std::bit_cast<uint32_t>(std::fabs(v)) >> 16;
    }
    for (size_t i = 0; i < n; ++i) ++histogram_[std::min<size_t>(r[i], kBins - 1)];
  }

  // Counts are added, so the parts' estimates merged are the whole image's.
  void merge(const NoiseEstimate& other) {
    for (size_t i = 0; i < kBins; ++i) histogram_[i] += other.histogram_[i];
    count_ += other.count_;
  }

  double sigma() const {
    const double half = 0.5 * static_cast<double>(count_);
    double below = 0;
    for (size_t i = 0; i < kBins; ++i) {
      const double here = static_cast<double>(histogram_[i]);
      if (below + here >= half && here > 0) {
        const double low = std::bit_cast<float>(static_cast<uint32_t>(i << 16));
        const double high = std::bit_cast<float>(static_cast<uint32_t>((i + 1) << 16));
        return (low + (high - low) * (half - below) / here) / (6.0 * 0.6745);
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

// A row of 8-bit samples through a table of all 256 values: L alone from
// grey, or L, a, b from RGB; the arithmetic of ColourStage::convert.
PIX_VECTOR_CLONES
void grey8_row(const uint8_t* __restrict samples, const float* __restrict table, int n, float* __restrict l) {
  for (int x = 0; x < n; ++x) l[x] = table[samples[x]];
}

PIX_VECTOR_CLONES
void rgb8_row(const uint8_t* __restrict samples, const float* __restrict table, int n, float* __restrict l, float* __restrict a,
    float* __restrict b) {
  for (int x = 0; x < n; ++x) {
    const float r = table[samples[3 * x]], g = table[samples[3 * x + 1]], bl = table[samples[3 * x + 2]];
    l[x] = 0.299f * r + 0.587f * g + 0.114f * bl;
    a[x] = r - g;
    b[x] = 0.5f * (r + g) - bl;
  }
}

// Step 1: the rows of the image as the channels L, a, b (planes 0, 1, 2),
// each sample through the cube root of its linear light; the noise
// estimate fed with L as it comes. A part's stage makes columns beyond its
// own for their neighbourhoods; only its own feed the estimate and the
// lightness plane, so that each pixel is counted once.
class ColourStage final : public Stage {
 public:
  // `image` is `part` of an image `full_width` wide.
  ColourStage(SampleRows& image, NoiseEstimate& noise, CharImage* lightness_plane, int capacity, const Part& part, int full_width)
      : Stage(image.info().width, image.info().height, 3, capacity),
        image_(image),
        noise_(noise),
        lightness_(lightness_plane),
        samples_(static_cast<size_t>(image.info().width) * static_cast<size_t>(image.info().channels)),
        dx_(part.made.first),
        own_{part.own.first - dx_, part.own.end - dx_},
        noise_columns_(own_interior(part, full_width)),
        lightness_scale_(image.info().max_value) {}

  bool is_zero(int plane) const override { return plane > 0 && image_.info().channels == 1; }

  // The step in L of one in the samples at mid-grey, for samples of 8 bits
  // or more (their rounding noise is that over sqrt(12)); 0 for samples of
  // a smaller range, which are taken to be unrounded.
  float unit() const {
    const float max_value = image_.info().max_value;
    return max_value >= 255 ? lightness_scale_.of(0.5f * max_value + 0.5f) - lightness_scale_.of(0.5f * max_value - 0.5f) : 0.0f;
  }

 private:
  // The channels of a row from its samples, each through `cube`.
  template <class Cube>
  void convert(int y, Cube&& cube) {
    const int width = this->width();
    float* __restrict l = slot(y, 0);
    float* __restrict a = slot(y, 1);
    float* __restrict b = slot(y, 2);
    if (image_.info().channels == 1) {  // a and b stay zero
      for (int x = 0; x < width; ++x) l[x] = cube(static_cast<size_t>(x));
      return;
    }
    for (int x = 0; x < width; ++x) {
      const float r = cube(3 * static_cast<size_t>(x)), g = cube(3 * static_cast<size_t>(x) + 1), bl = cube(3 * static_cast<size_t>(x) + 2);
      l[x] = 0.299f * r + 0.587f * g + 0.114f * bl;
      a[x] = r - g;
      b[x] = 0.5f * (r + g) - bl;
    }
  }

  void make(int y) override {
    // Integers go through the table; a sample beyond it (never, from a reader
    // that checks its maximum) is clamped to it. Others (an array of floats)
    // one by one.
    const std::vector<float>& table = lightness_scale_.table();
    const uint8_t* integers = table.empty() ? nullptr : image_.next_integers();
    if (integers && image_.info().depth == 8 && table.size() == 256) {
      if (image_.info().channels == 1) grey8_row(integers, table.data(), width(), slot(y, 0));
      else rgb8_row(integers, table.data(), width(), slot(y, 0), slot(y, 1), slot(y, 2));
    } else if (integers && image_.info().depth == 8) {
      convert(y, [&](size_t i) { return table[std::min<size_t>(integers[i], table.size() - 1)]; });
    } else if (integers) {
      convert(y, [&](size_t i) {
        uint16_t v;
        std::memcpy(&v, integers + 2 * i, 2);
        return table[std::min<size_t>(v, table.size() - 1)];
      });
    } else {
      image_.next(samples_.data());
      convert(y, [&](size_t i) { return lightness_scale_(samples_[i]); });
    }
    const float* l = slot(y, 0);
    if (y >= 2 && (y - 1) % 2 == 1) noise_.add(row(y - 2), row(y - 1), row(y), noise_columns_);
    if (lightness_) {
      uint8_t* to = lightness_->row(y) + dx_;
      for (int x = own_.first; x < own_.end; ++x) to[x] = lightness_byte(l[x]);
    }
  }

  SampleRows& image_;
  NoiseEstimate& noise_;
  CharImage* lightness_;
  std::vector<float> samples_;
  int dx_;                 // the part's first column in the whole image
  Columns own_;            // in the part's columns
  Columns noise_columns_;  // its own, within the whole image's interior
  LightnessScale lightness_scale_;
};

// The Sobel gradients of row y of a stage's plane.
void sobel_row_of(Stage& stage, int plane, int y, float* gx, float* gy) {
  const float* down = stage.row(y + 1, plane);
  stages::sobel_row(stage.row(y - 1, plane), stage.row(y, plane), down, stage.width(), gx, gy);
}

PIX_VECTOR_CLONES
void magnitudes(const float* __restrict gx, const float* __restrict gy, int n, float* __restrict out) {
  for (int x = 0; x < n; ++x) out[x] = std::sqrt(gx[x] * gx[x] + gy[x] * gy[x]);
}

PIX_VECTOR_CLONES
void colour_magnitudes(const float* __restrict ax, const float* __restrict ay, const float* __restrict bx, const float* __restrict by, int n,
    float* __restrict out) {
  for (int x = 0; x < n; ++x) out[x] = std::sqrt(ax[x] * ax[x] + ay[x] * ay[x] + bx[x] * bx[x] + by[x] * by[x]);
}

// The boundary a structure tensor gives: its strength (the root of its
// largest eigenvalue) and its unit normal (the eigenvector, from whichever
// row of J - largest I is the longer; the other may vanish).
inline void tensor_boundary(float jxx, float jyy, float jxy, float* strength, float* nx, float* ny) {
  const float d = jxx - jyy, root = std::sqrt(d * d + 4 * jxy * jxy);
  const float largest = 0.5f * (jxx + jyy + root);
  *strength = std::sqrt(largest);
  const float ux = jxy, uy = largest - jxx, vx = largest - jyy, vy = jxy;
  const bool first = ux * ux + uy * uy >= vx * vx + vy * vy;
  const float ex = first ? ux : vx, ey = first ? uy : vy;
  const float length = std::sqrt(ex * ex + ey * ey);
  const bool none = !(length > 0);
  *nx = none ? 1.0f : ex / (none ? 1.0f : length);
  *ny = none ? 0.0f : ey / (none ? 1.0f : length);
}

// The colour structure tensor of a row's gradients, and its boundary.
PIX_VECTOR_CLONES
void tensor_row(const float* __restrict lx, const float* __restrict ly, const float* __restrict ax, const float* __restrict ay,
    const float* __restrict bx, const float* __restrict by, int n, float* __restrict strength, float* __restrict nx, float* __restrict ny) {
  for (int x = 0; x < n; ++x) {
    const float jxx = lx[x] * lx[x] + ax[x] * ax[x] + bx[x] * bx[x];
    const float jyy = ly[x] * ly[x] + ay[x] * ay[x] + by[x] * by[x];
    const float jxy = lx[x] * ly[x] + ax[x] * ay[x] + bx[x] * by[x];
    tensor_boundary(jxx, jyy, jxy, &strength[x], &nx[x], &ny[x]);
  }
}

// The same where a and b are zero: their products add +0, which turns a
// product of -0 into +0 and changes nothing else, so the same floats.
PIX_VECTOR_CLONES
void grey_tensor_row(const float* __restrict lx, const float* __restrict ly, int n, float* __restrict strength, float* __restrict nx,
    float* __restrict ny) {
  for (int x = 0; x < n; ++x) tensor_boundary(lx[x] * lx[x], ly[x] * ly[x], lx[x] * ly[x] + 0.0f, &strength[x], &nx[x], &ny[x]);
}

// Step 2, fine scale: the gradients of the smoothed L, a, b (planes 0 .. 5,
// x then y of each), |grad L| (6) and |grad (a, b)| (7), the fine
// gradients whose energy step 3 measures. Only the pyramid reads it, row
// by row: a candidate's own fine gradients are made again from the
// blurred rows, rather than six planes kept as far as the pyramid reads
// ahead of the detector.
class FineGradients final : public Stage {
 public:
  FineGradients(Stage& blurred, int capacity) : Stage(blurred.width(), blurred.height(), 8, capacity), blurred_(blurred) {}
  bool is_zero(int plane) const override { return plane < 6 ? blurred_.is_zero(plane / 2) : plane == 7 && blurred_.is_zero(1); }

 private:
  void make(int y) override {
    for (int c = 0; c < 3; ++c)
      if (!blurred_.is_zero(c)) sobel_row_of(blurred_, c, y, slot(y, 2 * c), slot(y, 2 * c + 1));
    magnitudes(slot(y, 0), slot(y, 1), width(), slot(y, 6));
    if (!is_zero(7)) colour_magnitudes(slot(y, 2), slot(y, 3), slot(y, 4), slot(y, 5), width(), slot(y, 7));
  }
  Stage& blurred_;
};

// Step 2 at sigma: the gradients of the smoothed channels (planes 0 .. 5),
// the structure tensor's strength (6) and the boundary's normal (7, 8).
class Orientation final : public Stage {
 public:
  Orientation(Stage& blurred, int capacity) : Stage(blurred.width(), blurred.height(), 9, capacity), blurred_(blurred) {}
  bool is_zero(int plane) const override { return plane < 6 && blurred_.is_zero(plane / 2); }

 private:
  void make(int y) override {
    for (int c = 0; c < 3; ++c)
      if (!blurred_.is_zero(c)) sobel_row_of(blurred_, c, y, slot(y, 2 * c), slot(y, 2 * c + 1));
    if (blurred_.is_zero(1) && blurred_.is_zero(2)) grey_tensor_row(slot(y, 0), slot(y, 1), width(), slot(y, 6), slot(y, 7), slot(y, 8));
    else tensor_row(slot(y, 0), slot(y, 1), slot(y, 2), slot(y, 3), slot(y, 4), slot(y, 5), width(), slot(y, 6), slot(y, 7), slot(y, 8));
  }
  Stage& blurred_;
};

// Steps 2 and 3 on one level of the pyramid (its planes L, a, b, |grad L|,
// |grad (a, b)| smoothed): the energies of the fine gradients (planes 0, 1),
// the gradient of the brightness energy (2, 3), and, with `contrast`, the
// gradients of L, a, b (4 .. 9).
class LevelFeatures final : public Stage {
 public:
  LevelFeatures(Stage& blurred, bool contrast, int capacity)
      : Stage(blurred.width(), blurred.height(), contrast ? 10 : 4, capacity), blurred_(blurred), contrast_(contrast) {}
  bool is_zero(int plane) const override { return plane == 1 ? blurred_.is_zero(4) : plane >= 4 && blurred_.is_zero((plane - 4) / 2); }

 private:
  void make(int y) override {
    const int n = width();
    std::copy_n(blurred_.row(y, 3), n, slot(y, 0));
    if (!is_zero(1)) std::copy_n(blurred_.row(y, 4), n, slot(y, 1));
    sobel_row_of(blurred_, 3, y, slot(y, 2), slot(y, 3));
    if (contrast_)
      for (int c = 0; c < 3; ++c)
        if (!blurred_.is_zero(c)) sobel_row_of(blurred_, c, y, slot(y, 4 + 2 * c), slot(y, 5 + 2 * c));
  }
  Stage& blurred_;
  bool contrast_;
};

// A level of the pyramid and its features: `source` (five planes at the
// level above) blurred and halved, then blurred again for the features.
struct Level {
  std::unique_ptr<stages::RowBlur> halved_rows;
  std::unique_ptr<stages::ColumnBlur> planes;  // L, a, b, |grad L|, |grad (a, b)| at this level
  std::unique_ptr<stages::RowBlur> rows;
  std::unique_ptr<stages::ColumnBlur> blurred;
  std::unique_ptr<LevelFeatures> features;
  int shift = 0;  // full-size column x is x >> shift here, in halves of its pixels
};

// Bilinear reading of a level's feature planes at a full-size pixel.
struct Sample {
  int x0, x1;
  float fx;
};

// Below this value (a probability under 0.035) a pixel is no candidate:
// such pixels only join the chains of boundaries to their surroundings.
constexpr uint8_t kLeastValue = 10;
// Nor is a pixel whose strength is below this: a step of about 1.2 in L
// (0 to 100), fainter than what the model ever finds a boundary in
// (on the train split, 0.5 % of the pixels it keeps are fainter), and not
// worth its features.
constexpr float kLeastStrength = 5.0f;

// How many rows a stage keeps: what its readers ask for at most ahead of
// the row the detector is at, and behind it. A stage read by one reader
// that makes its rows in order keeps only the rows that reader sums at
// once (a column blur's 2 r + 1, a Sobel's 3, the levels' two), so that
// the rings between the stages stay in the processor's cache. The
// pyramid's blurs (radius 3) ask for full-size rows 61 ahead of the
// detector's at most (15 r + 16: each level halves the rows, its features
// reading r + 2 rows below its own), a level's planes 29 and 13 (7 r + 8,
// 3 r + 4) ahead of their readers: 64 and its halves hold them.
constexpr int kFarRows = 64;
constexpr int kSobelRows = 3, kLevelRows = 2;
// The rows a column blur reads at once: 2 r + 1, and one more for one
// that makes two rows at a time.
int column_blur_rows(const std::vector<float>& weights, bool two_rows = false) { return 2 * static_cast<int>(weights.size()) - (two_rows ? 0 : 1); }

// Eight candidates side by side in the lanes of a vector (GCC's and
// clang's: the same arithmetic lane by lane in whatever registers the
// machine has, one of eight where it has them); each candidate's values
// are made in the same order as one at a time would.
typedef float Eight __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// The model's logits of eight candidates from their features (feature i of
// lane k in f[i][k]).
inline void group_logits(const Eight* f, float* logits) {
  namespace model = boundary_model;
  Eight standard[kBoundaryFeatures];
  for (int i = 0; i < kBoundaryFeatures; ++i) standard[i] = (f[i] - model::kMean[i]) * model::kScale[i];
  const Eight zero = {};
  Eight z = zero + model::kOutputBias;
  for (int j = 0; j < model::kHidden; ++j) {
    Eight unit = zero + model::kHiddenBias[j];
    for (int i = 0; i < kBoundaryFeatures; ++i) unit += model::kHiddenWeight[j][i] * standard[i];
    z += model::kOutputWeight[j] * (unit > zero ? unit : zero);
  }
  for (int k = 0; k < kLanes; ++k) logits[k] = z[k];
}

uint8_t value_of(float z) {
  const auto* steps = boundary_model::kSteps;
  return static_cast<uint8_t>(1 + (std::upper_bound(steps, steps + 254, z) - steps));
}

// |the L2 norm of the kernel that takes L to its Sobel x gradient after the
// Gaussian `w`|: what white noise of sigma 1 gives one gradient component.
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

// The colour rows a pipeline reads at once: from the lowest row the fine
// and coarse blurs ask for to the highest the pyramid or the coarse blur
// asks for, which grows with sigma.
int colour_rows(float sigma, int longest) {
  const int fine = static_cast<int>(stages::gaussian_weights(0.5f * sigma, longest).size());
  const int coarse = static_cast<int>(stages::gaussian_weights(sigma, longest).size());
  return kFarRows + 2 * (fine + coarse);
}

// Step 2 and the pyramid: every stage from the colour rows to the features
// (see the header), made once for an image.
struct Pipeline {
  Pipeline(ColourStage& colour, float sigma, int longest)
      : fine(stages::gaussian_weights(0.5f * sigma, longest)),
        coarse(stages::gaussian_weights(sigma, longest)),
        pyramid(stages::gaussian_weights(1.0f, longest)),
        fine_is_pyramid(fine == pyramid),
        fine_rows(stages::RowBlur::all(colour, 3), fine, false, column_blur_rows(fine, true)),
        // Read by the detector's row, around which a candidate's fine
        // gradients are made, while the pyramid pulls it furthest ahead.
        fine_blur(fine_rows, 3, fine, false, kFarRows + kSobelRows, true),
        gradients(fine_blur, 1),
        coarse_rows(stages::RowBlur::all(colour, 3), coarse, false, column_blur_rows(coarse, true)),
        coarse_blur(coarse_rows, 3, coarse, false, kSobelRows, true),
        orientation(coarse_blur, kSobelRows) {
    std::vector<stages::RowBlur::Source> above = {{&colour, 0}, {&colour, 1}, {&colour, 2}, {&gradients, 6}, {&gradients, 7}};
    for (int k = 0; k < 3; ++k) {
      Level& level = levels[k];
      level.shift = k + 1;
      if (k == 0 && fine_is_pyramid) {
        // L, a, b blurred as the fine blur has them already: every second
        // row and column of it; only the gradient magnitudes are summed.
        level.halved_rows = std::make_unique<stages::RowBlur>(std::vector<stages::RowBlur::Source>(above.begin() + 3, above.end()), pyramid, true,
            column_blur_rows(pyramid));
        std::vector<stages::ColumnBlur::Source> sources;
        sources.reserve(5);
        for (int c = 0; c < 3; ++c) sources.push_back({&fine_blur, c, true});
        for (int p = 0; p < 2; ++p) sources.push_back({level.halved_rows.get(), p});
        level.planes = std::make_unique<stages::ColumnBlur>(std::move(sources), pyramid, true, kFarRows >> k);
      } else {
        level.halved_rows = std::make_unique<stages::RowBlur>(above, pyramid, true, column_blur_rows(pyramid));
        level.planes = std::make_unique<stages::ColumnBlur>(*level.halved_rows, 5, pyramid, true, kFarRows >> k);
      }
      level.rows = std::make_unique<stages::RowBlur>(stages::RowBlur::all(*level.planes, 5), pyramid, false, column_blur_rows(pyramid));
      level.blurred = std::make_unique<stages::ColumnBlur>(*level.rows, 5, pyramid, false, kSobelRows);
      level.features = std::make_unique<LevelFeatures>(*level.blurred, k > 0, kLevelRows);
      above = stages::RowBlur::all(*level.planes, 5);
    }
    for (int k = 0; k < 3; ++k) {
      const int level_width = levels[k].features->width();
      for (int x = 0; x < colour.width(); ++x) {
        const float u = static_cast<float>(x) / static_cast<float>(1 << levels[k].shift);
        const int x0 = std::min(static_cast<int>(u), level_width - 1);
        columns[k].push_back({x0, std::min(x0 + 1, level_width - 1), u - static_cast<float>(x0)});
      }
    }
  }

  std::vector<float> fine, coarse, pyramid;
  bool fine_is_pyramid;  // at the default sigma
  stages::RowBlur fine_rows;
  stages::ColumnBlur fine_blur;
  FineGradients gradients;
  stages::RowBlur coarse_rows;
  stages::ColumnBlur coarse_blur;
  Orientation orientation;
  Level levels[3];
  std::vector<Sample> columns[3];  // each level's columns for a full-size column
};

// What steps 4 and 5 read of full-size row y: the strengths of rows y - 1,
// y, y + 1 and the normal at y, the fine and coarse gradients, and each
// level's two feature rows around it.
struct RowPlanes {
  const float *up, *mid, *down, *nxs, *nys;
  const float* fine[3][3];  // L, a, b finely blurred, rows y - 1, y, y + 1
  const float* coarse[6];
  const float* level[3][2][10];
  float fy[3];
};

RowPlanes planes_at(Pipeline& pipeline, int y) {
  RowPlanes r;
  // The coarse rows first: they pull the fine stages furthest ahead.
  for (int k = 2; k >= 0; --k) {
    LevelFeatures& features = *pipeline.levels[k].features;
    const float v = static_cast<float>(y) / static_cast<float>(1 << pipeline.levels[k].shift);
    const int y0 = std::min(static_cast<int>(v), features.height() - 1);
    r.fy[k] = v - static_cast<float>(y0);
    features.row(y0 + 1);
    for (int p = 0; p < (k > 0 ? 10 : 4); ++p) {
      r.level[k][0][p] = features.row(y0, p);
      r.level[k][1][p] = features.row(y0 + 1, p);
    }
  }
  Orientation& orientation = pipeline.orientation;
  orientation.row(y + 1);
  r.up = orientation.row(y - 1, 6);
  r.mid = orientation.row(y, 6);
  r.down = orientation.row(y + 1, 6);
  r.nxs = orientation.row(y, 7);
  r.nys = orientation.row(y, 8);
  for (int p = 0; p < 6; ++p) r.coarse[p] = orientation.row(y, p);
  for (int c = 0; c < 3; ++c)
    for (int j = 2; j >= 0; --j) r.fine[c][j] = pipeline.fine_blur.row(y - 1 + j, c);
  return r;
}

// Step 4, every pixel of the row without a branch: a pixel stays when its
// strength is above `least` and above its neighbours against and along the
// normal (chosen by selects of neighbours all loaded, so that the loop is
// vectorised). Returns how many, their columns in `found`.
PIX_VECTOR_CLONES void suppress_row(const float* __restrict up, const float* __restrict mid, const float* __restrict down,
    const float* __restrict nxs, const float* __restrict nys, int first, int end, float least, uint8_t* __restrict keep) {
  constexpr float kTan22 = 0.41421356f, kTan67 = 2.41421356f;
  for (int x = first; x < end; ++x) {
    const float here = mid[x], nx = nxs[x], ny = nys[x];
    const float up_left = up[x - 1], up_here = up[x], up_right = up[x + 1];
    const float left = mid[x - 1], right = mid[x + 1];
    const float down_left = down[x - 1], down_here = down[x], down_right = down[x + 1];
    const float ax = std::fabs(nx), ay = std::fabs(ny);
    const bool horizontal = ay <= kTan22 * ax, vertical = ay >= kTan67 * ax, falling = (nx > 0) == (ny > 0);
    const float diagonal_before = falling ? up_left : up_right, diagonal_after = falling ? down_right : down_left;
    const float before = horizontal ? left : vertical ? up_here : diagonal_before;
    const float after = horizontal ? right : vertical ? down_here : diagonal_after;
    keep[x] = static_cast<uint8_t>((here > least) & (here > before) & (here >= after));
  }
}

size_t suppress(const RowPlanes& r, Columns columns, float least, uint8_t* __restrict keep, int* found) {
  suppress_row(r.up, r.mid, r.down, r.nxs, r.nys, columns.first, columns.end, least, keep);
  size_t n = 0;
  for (int x = columns.first; x < columns.end; ++x) {
    found[n] = x;  // kept by counting it: no branch to mispredict
    n += keep[x];
  }
  return n;
}

// Step 5: the features of eight candidates at columns xs (a candidate is
// no border column), in the order the model was trained on, and their
// logits; with `features`, their features one candidate after the other.
// (Its lambdas take vectors by reference and give none: a vector's ABI
// differs with AVX.)
PIX_VECTOR_CLONES
void group_of_candidates(const RowPlanes& r, const std::vector<Sample> (&columns)[3], const int* xs, float* logits, float* features) {
  Eight f[kBoundaryFeatures];
  int i = 0;
  const auto gather = [&](const float* row, int dx, Eight& v) {
    for (int k = 0; k < kLanes; ++k) v[k] = row[xs[k] + dx];
  };
  const auto put_root = [&](const Eight& v) {
    for (int k = 0; k < kLanes; ++k) f[i][k] = std::sqrt(v[k]);
    ++i;
  };
  const auto put_root_of_magnitude = [&](const Eight& v) {
    for (int k = 0; k < kLanes; ++k) f[i][k] = std::sqrt(std::fabs(v[k]));
    ++i;
  };
  Eight nx, ny;
  gather(r.nxs, 0, nx);
  gather(r.nys, 0, ny);
  // |the projections of (gx, gy) on (nx, ny)| and on its normal: the square
  // roots of |gx nx + gy ny| and |gy nx - gx ny|.
  const auto put_across = [&](const Eight& gx, const Eight& gy) { put_root_of_magnitude(gx * nx + gy * ny); };
  const auto put_projection = [&](const Eight& gx, const Eight& gy) {
    put_across(gx, gy);
    put_root_of_magnitude(gy * nx - gx * ny);
  };
  for (int c = 0; c < 3; ++c) {
    // The Sobel gradients as a row's are made.
    Eight ul, uc, ur, ml, mr, dl, dc, dr;
    gather(r.fine[c][0], -1, ul), gather(r.fine[c][0], 0, uc), gather(r.fine[c][0], 1, ur);
    gather(r.fine[c][1], -1, ml), gather(r.fine[c][1], 1, mr);
    gather(r.fine[c][2], -1, dl), gather(r.fine[c][2], 0, dc), gather(r.fine[c][2], 1, dr);
    put_projection((ur + 2.0f * mr + dr) - (ul + 2.0f * ml + dl), (dl + 2.0f * dc + dr) - (ul + 2.0f * uc + ur));
  }
  for (int c = 0; c < 3; ++c) {
    Eight gx, gy;
    gather(r.coarse[2 * c], 0, gx);
    gather(r.coarse[2 * c + 1], 0, gy);
    put_projection(gx, gy);
  }
  Eight mid;
  gather(r.mid, 0, mid);
  put_root(mid);
  const Eight zero = {};
  for (int k = 0; k < 3; ++k) {
    int x0[kLanes], x1[kLanes];
    Eight fx;
    for (int lane = 0; lane < kLanes; ++lane) {
      const Sample& s = columns[k][static_cast<size_t>(xs[lane])];
      x0[lane] = s.x0;
      x1[lane] = s.x1;
      fx[lane] = s.fx;
    }
    const float fy = r.fy[k];
    const auto at = [&](int p, Eight& v) {
      Eight a, b, c, d;
      for (int lane = 0; lane < kLanes; ++lane) {
        a[lane] = r.level[k][0][p][x0[lane]];
        b[lane] = r.level[k][0][p][x1[lane]];
        c[lane] = r.level[k][1][p][x0[lane]];
        d[lane] = r.level[k][1][p][x1[lane]];
      }
      const Eight top = a + fx * (b - a), bottom = c + fx * (d - c);
      v = top + fy * (bottom - top);
    };
    Eight gx, gy;
    // std::max(v, 0) as it is: v unless v < 0.
    at(0, gx);
    put_root(gx < zero ? zero : gx);
    at(1, gx);
    put_root(gx < zero ? zero : gx);
    at(2, gx);
    at(3, gy);
    put_across(gx, gy);
    if (k > 0)
      for (int c = 0; c < 3; ++c) {
        at(4 + 2 * c, gx);
        at(5 + 2 * c, gy);
        put_projection(gx, gy);
      }
  }
  group_logits(f, logits);
  if (features)
    for (int k = 0; k < kLanes; ++k)
      for (int j = 0; j < kBoundaryFeatures; ++j) features[k * kBoundaryFeatures + j] = f[j][k];
}

// Step 6: the edge pixels of columns `own` of the map whose strength is not
// above the noise floor, now known, are dropped; `strengths` holds those of
// its marked pixels in raster order.
void drop_below_floor(CharImage& map, Columns own, const std::vector<float>& strengths, float floor, int64_t& edge_pixels) {
  size_t next = 0;
  const auto drop = [&](uint8_t& pixel) {
    if (pixel == 0) return;
    if (!(strengths[next++] > floor)) pixel = 0;
    else ++edge_pixels;
  };
  for (int y = 0; y < map.height; ++y) {
    uint8_t* row = map.row(y);
    int x = own.first;
    // Edge pixels are a few in a hundred: eight at a time past the zeros.
    for (; x + 8 <= own.end; x += 8) {
      uint64_t eight;
      std::memcpy(&eight, row + x, 8);
      if (eight != 0)
        for (int i = 0; i < 8; ++i) drop(row[x + i]);
    }
    for (; x < own.end; ++x) drop(row[x]);
  }
}

void check_options(const EdgeOptions& options) {
  if (const std::optional<OptionProblem> problem = options.check()) throw Fatal(ErrorKind::usage, "detect_edges: " + to_string(*problem));
}

// The least strength a candidate needs: noise_factor x what the rounding of
// integer samples alone gives, and at least kLeastStrength.
float least_strength(const EdgeOptions& options, float unit, const std::vector<float>& coarse) {
  return std::max(kLeastStrength,
      static_cast<float>(options.noise_factor() * ((1.0 / std::sqrt(12.0)) * double{unit}) * gradient_kernel_norm(coarse)));
}

// What one part leaves for the floor.
struct PartResult {
  std::unique_ptr<NoiseEstimate> noise;
  std::vector<float> strengths;  // of its marked pixels, in its raster order
  float unit = 0;
};

// Steps 1 to 5 on `part`, whose rows `source` gives (once each, top to
// bottom): the pixels of its own that survive the suppression are marked
// in the map with their value; their strengths wait for the floor, which is
// known once every part was read.
void detect_part(SampleRows& source, const Part& part, const EdgeOptions& options, int full_width, int full_height, const CandidateSink& sink,
    CharImage& map, CharImage* lightness, PartResult& result) {
  const int width = source.info().width, height = source.info().height;
  result.noise = std::make_unique<NoiseEstimate>(width);
  ColourStage colour(source, *result.noise, lightness, colour_rows(options.sigma(), std::max(full_width, full_height)), part, full_width);
  result.unit = colour.unit();
  if (width < 3 || height < 3) {
    for (int y = 0; y < height; ++y) colour.row(y);
    return;
  }
  Pipeline pipeline(colour, options.sigma(), std::max(full_width, full_height));
  const float least = least_strength(options, result.unit, pipeline.coarse);
  // The whole image's first and last rows and columns are no pixel's centre.
  const int dx = part.made.first;
  const Columns columns = own_interior(part, full_width);
  const size_t stride = static_cast<size_t>(width);
  // Room for a group of eight beyond the last candidate of a row.
  std::vector<float> features(static_cast<size_t>(kBoundaryFeatures) * (stride + kLanes)), logits(stride + kLanes);
  std::vector<int> found(stride);
  std::vector<uint8_t> survives(stride);
  BoundaryCandidate candidate;
  for (int y = 1; y + 1 < height; ++y) {
    const RowPlanes planes = planes_at(pipeline, y);
    const size_t n = suppress(planes, columns, least, survives.data(), found.data());
    for (size_t c0 = 0; c0 < n; c0 += kLanes) {
      // The last group is padded with its first candidate, the padding's
      // results unused.
      int xs[kLanes];
      for (size_t k = 0; k < kLanes; ++k) xs[k] = found[c0 + k < n ? c0 + k : c0];
      group_of_candidates(planes, pipeline.columns, xs, logits.data() + c0, sink ? features.data() + c0 * kBoundaryFeatures : nullptr);
    }
    if (sink)
      for (size_t c = 0; c < n; ++c) {
        candidate.x = found[c] + dx;
        candidate.y = y;
        candidate.strength = planes.mid[found[c]];
        std::copy_n(features.data() + c * kBoundaryFeatures, kBoundaryFeatures, candidate.features.begin());
        sink(candidate);
      }
    uint8_t* marks = map.row(y) + dx;
    for (size_t c = 0; c < n; ++c) {
      const uint8_t value = value_of(logits[c]);
      if (value < kLeastValue) continue;
      marks[found[c]] = value;
      result.strengths.push_back(planes.mid[found[c]]);
    }
  }
  colour.row(height - 1);  // every row read, the last ones too
}

// How far, in pixels, what the detector makes of a pixel reaches along a
// row or a column: the pyramid's blurs at each level (a pixel there is 2,
// 4, 8 pixels), its Sobel steps and the bilinear reading of its coarsest
// level, and at full size the fine and coarse blurs, their gradients and
// the suppression's neighbours; with a margin.
int detector_reach(float sigma, int longest) {
  const auto radius = [longest](float s) { return static_cast<int>(stages::gaussian_weights(s, longest).size()) - 1; };
  const int pyramid = radius(1.0f), fine = radius(0.5f * sigma), coarse = radius(sigma);
  const int levels = fine + 1 + pyramid * (1 + 2 + 4 + 8) + 8 + 16;
  return std::max(levels, coarse + 2) + 8;
}

// The rows of the image for the strips: of an image in memory, or read from
// a source by one thread into a ring of rows while the strips, on threads
// of their own, take each row once it is there. A row's slot is used again
// only once every strip has asked for a later row, so a strip ahead of the
// others waits for them; each strip is on a thread of its own, and the
// slowest never waits. Rows and the strips' progress are told in groups of
// kRowsTold rows (a strip waiting for a slow reader wakes once a group),
// and the ring holds several groups, so that what one waits for is told.
class SharedRows {
 public:
  SharedRows(const SampleImage& whole, int strips)
      : info_(whole.info), rows_(whole.bytes.data()), ring_(whole.info.height), ready_(whole.info.height), progress_(static_cast<size_t>(strips)) {}
  SharedRows(const ImageInfo& info, int strips, int ring)
      : info_(info), ring_(std::min(std::max(ring, 4 * kRowsTold), info.height)), progress_(static_cast<size_t>(strips)) {
    held_.resize(info.row_bytes() * static_cast<size_t>(ring_));
    rows_ = held_.data();
  }

  const ImageInfo& info() const { return info_; }

  void read_from(SampleRows& source) {
    const size_t row_bytes = info_.row_bytes();
    try {
      for (int y = 0; y < info_.height; ++y) {
        wait_for_room(y);
        std::memcpy(held_.data() + offset(y), source.next_integers(), row_bytes);
        if ((y + 1) % kRowsTold == 0 || y + 1 == info_.height) {
          ready_.store(y + 1, std::memory_order_release);
          ready_.notify_all();
        }
      }
    } catch (...) {
      failed_.store(true);
      ready_.store(info_.height, std::memory_order_release);
      ready_.notify_all();
      throw;
    }
  }

  // Row y for `strip`, which is done with the rows before it. Throws when
  // the source failed (the reading task's failure is the one told).
  const uint8_t* row(int strip, int y) {
    moved(strip, y);
    for (int ready; (ready = ready_.load(std::memory_order_acquire)) <= y;) ready_.wait(ready, std::memory_order_acquire);
    if (failed_.load()) throw std::runtime_error("the image could not be read");
    return slot(y);
  }
  // `strip` needs no more rows (it ended, or failed).
  void finished(int strip) { moved(strip, std::numeric_limits<int>::max()); }

 private:
  size_t offset(int y) const { return info_.row_bytes() * static_cast<size_t>(y % ring_); }
  const uint8_t* slot(int y) const { return rows_ + offset(y); }

  void moved(int strip, int y) {
    if (y % kRowsTold != 0 && y != std::numeric_limits<int>::max()) return;
    progress_[static_cast<size_t>(strip)].store(y, std::memory_order_release);
    moves_.fetch_add(1, std::memory_order_release);
    moves_.notify_all();
  }

  void wait_for_room(int y) {
    while (true) {
      const unsigned seen = moves_.load(std::memory_order_acquire);
      int slowest = std::numeric_limits<int>::max();
      for (const std::atomic<int>& p : progress_) slowest = std::min(slowest, p.load(std::memory_order_acquire));
      if (y - ring_ < slowest) return;
      moves_.wait(seen, std::memory_order_acquire);
    }
  }

  static constexpr int kRowsTold = 16;

  ImageInfo info_;
  Pixels<uint8_t> held_;
  const uint8_t* rows_ = nullptr;
  int ring_;
  std::atomic<int> ready_{0};
  std::atomic<bool> failed_{false};
  std::vector<std::atomic<int>> progress_;  // the row each strip asked for last
  std::atomic<unsigned> moves_{0};
};

// Strip `strip`'s columns of the shared rows, as an image of their own.
class ColumnsOf final : public SampleRows {
 public:
  ColumnsOf(SharedRows& rows, int strip, Columns columns)
      : rows_(rows), strip_(strip), skip_(static_cast<size_t>(columns.first) * rows.info().channels * rows.info().sample_bytes()) {
    info_ = rows.info();
    info_.width = columns.end - columns.first;
  }
  ~ColumnsOf() override { rows_.finished(strip_); }
  const uint8_t* next_integers() override { return rows_.row(strip_, next_++) + skip_; }
  void next(float* out) override { samples_to_floats(next_integers(), info_, out); }

 private:
  SharedRows& rows_;
  int strip_;
  size_t skip_;
  int next_ = 0;
};

// The rows read ahead for the strips: what keeps them from waiting for one
// another, in a few MiB.
constexpr int kRingBytes = 16 << 20;

// The fewest columns a strip is worth: beside its own, it makes the
// detector's reach on either side.
constexpr int kStripColumns = 256;

// Strips of columns at once, each detected as an image of its own: its
// columns and the reach on either side, from a column that is a multiple
// of 8 (so that the pyramid's columns are the whole image's). Within the
// reach of its sides its values are not the whole image's; only its own
// columns, beyond it, are kept. The same map as one pass over the image.
std::vector<Part> strips_of(int width, int strips, int reach) {
  std::vector<Part> parts;
  for (int i = 0; i < strips; ++i) {
    const int first = static_cast<int>(int64_t{width} * i / strips), end = static_cast<int>(int64_t{width} * (i + 1) / strips);
    parts.push_back({{std::max(0, first - reach) / 8 * 8, std::min(width, end + reach)}, {first, end}});
  }
  return parts;
}

bool worth_strips(const SampleRows& image, int threads, const CandidateSink& sink) {
  const ImageInfo& info = image.info();
  return threads > 1 && !sink && image.gives_integers() && info.width >= 2 * kStripColumns && int64_t{info.width} * info.height >= (int64_t{1} << 20);
}

}  // namespace

CharImage detect_edges(SampleRows& image, const EdgeOptions& options, EdgeReport* report, const CandidateSink& sink, CharImage* lightness,
    int threads) {
  check_options(options);
  if (options.detector() == EdgeDetector::learned) {
    if (sink) throw Fatal(ErrorKind::usage, "detect_edges: candidates come from the fast detector only");
    return detect_learned_edges(image, report, lightness, threads);
  }
  const ImageInfo info = image.info();
  const int width = info.width, height = info.height;
  check_room(uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height), "", width, height);
  CharImage map = malloc_char_image(width, height);
  if (lightness) *lightness = malloc_char_image(width, height);
  EdgeReport local;
  EdgeReport& out = report ? *report : local;
  out = EdgeReport{};

  std::vector<Part> parts;
  std::vector<PartResult> results;
  bool in_strips = false;
  if (worth_strips(image, threads, sink)) {
    const SampleImage* whole = image.whole();
    // From a stream, one thread reads while the others detect, every strip at once.
    const int reading = whole ? 0 : 1;
    parts = strips_of(width, std::clamp(threads - reading, 1, width / kStripColumns), detector_reach(options.sigma(), std::max(width, height)));
    results.resize(parts.size());
    const int strips = static_cast<int>(parts.size());
    SharedRows rows = whole ? SharedRows(*whole, strips) : SharedRows(info, strips, kRingBytes / static_cast<int>(info.row_bytes()) + 1);
    const auto detect_strip = [&](int i) {
      ColumnsOf source(rows, i, parts[static_cast<size_t>(i)].made);
      detect_part(source, parts[static_cast<size_t>(i)], options, width, height, {}, map, lightness, results[static_cast<size_t>(i)]);
    };
    if (whole) {
      run_parallel(threads, strips, detect_strip);
      in_strips = true;
    } else {
      in_strips = run_together(1 + strips, [&](int task) { return task == 0 ? rows.read_from(image) : detect_strip(task - 1); });
    }
  }
  if (!in_strips) {
    parts.assign(1, {{0, width}, {0, width}});
    results.clear();
    results.resize(1);
    detect_part(image, parts[0], options, width, height, sink, map, lightness, results[0]);
  }
  image.finish();
  if (width < 3 || height < 3) return map;

  // Step 6, once the noise of every part is counted.
  NoiseEstimate& noise = *results[0].noise;
  for (size_t i = 1; i < results.size(); ++i) noise.merge(*results[i].noise);
  out.noise_sigma = std::max(noise.sigma(), (1.0 / std::sqrt(12.0)) * double{results[0].unit});
  out.noise_gradient = out.noise_sigma * gradient_kernel_norm(stages::gaussian_weights(options.sigma(), std::max(width, height)));
  out.floor = options.noise_factor() * out.noise_gradient;
  std::vector<int64_t> edge_pixels(parts.size());
  run_parallel(threads, static_cast<int>(parts.size()), [&](int i) {
    drop_below_floor(map, parts[static_cast<size_t>(i)].own, results[static_cast<size_t>(i)].strengths, static_cast<float>(out.floor),
        edge_pixels[static_cast<size_t>(i)]);
  });
  for (int64_t n : edge_pixels) out.edge_pixels += n;
  return map;
}

CharImage detect_edges(SampleRows& image, const EdgeOptions& options, EdgeReport* report, int threads) {
  return detect_edges(image, options, report, {}, nullptr, threads);
}

CharImage detect_edges(const SampleImage& image, const EdgeOptions& options, EdgeReport* report, int threads) {
  ImageRows rows(image);
  return detect_edges(rows, options, report, {}, nullptr, threads);
}

CharImage detect_edges_in_file(const std::string& path, const EdgeOptions& options, EdgeReport* report, int threads) {
  ReaderRows rows(open_image(path));
  return detect_edges(rows, options, report, {}, nullptr, threads);
}

}  // namespace pixchain
