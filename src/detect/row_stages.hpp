// The detector's stages over rows: each stage makes a row of its planes
// from rows of the stages before it, once, when it is first asked for, and
// keeps the last rows in a ring; so an image of any height streams through
// in a few rows of memory a stage. Rows above the first and below the last
// repeat the border.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/zeroed.hpp"

// The loops over whole rows take wider registers where the machine has
// them: the same arithmetic lane by lane, so the same bytes either way.
// Not under ThreadSanitizer, which instruments the clones' resolver, and
// the resolver runs before the sanitizer is set up.
#if defined(__SANITIZE_THREAD__)
#define PIX_VECTOR_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PIX_VECTOR_CLONES
#endif
#endif
#ifndef PIX_VECTOR_CLONES
#define PIX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace pixchain::stages {

class Stage {
 public:
  Stage(int width, int height, int planes, int capacity)
      : width_(width),
        height_(height),
        planes_(planes),
        capacity_(std::max(1, std::min(capacity, height))),
        ring_(static_cast<size_t>(capacity_) * static_cast<size_t>(planes) * static_cast<size_t>(width)) {}
  virtual ~Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // A plane that is zero in every row (the colour of a grey image): never
  // made, its rows stay zero, and the stages after it skip it.
  virtual bool is_zero(int /*plane*/) const { return false; }

  // Row y (clamped to the image) of `plane`. Rows are made in order; a row
  // asked for after it left the ring is a fault in the stages' wiring.
  const float* row(int y, int plane = 0) {
    y = std::clamp(y, 0, height_ - 1);
    while (done_ < y) {
      ++done_;
      make(done_);
    }
    if (y <= done_ - capacity_) throw std::logic_error("a stage's row was asked for after it left the ring");
    return slot(y, plane);
  }

 protected:
  // Makes row y into slot(y, p) for every plane p.
  virtual void make(int y) = 0;
  float* slot(int y, int plane) {
    return ring_.data() +
           (static_cast<size_t>(y % capacity_) * static_cast<size_t>(planes_) + static_cast<size_t>(plane)) * static_cast<size_t>(width_);
  }

 private:
  int width_, height_, planes_, capacity_;
  // Huge pages where the system has them: a candidate's features read a
  // dozen planes at scattered columns, a TLB miss each in 4 KiB pages; and
  // in a large ring a zero plane's rows, never written, take no pages.
  std::vector<float, ZeroedAllocator<float>> ring_;
  int done_ = -1;
};

// A normalised Gaussian of `sigma`, the centre first, then one side.
std::vector<float> gaussian_weights(float sigma, int longest_side);

// Plane `plane` of `input`'s rows blurred along the row by `weights` (the
// border repeated), into `out`; with `decimate` only every second column is
// kept (output column i is input column 2 i).
void blur_row(const float* row, int width, const std::vector<float>& weights, bool decimate, std::vector<float>& padded, float* out);

// Every plane of `input`, as a blur's sources.
template <class Source>
std::vector<Source> every_plane(Stage& input, int planes) {
  std::vector<Source> sources;
  sources.reserve(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p) sources.push_back({&input, p});
  return sources;
}

// Planes of other stages (each a stage and a plane of it), their rows
// blurred along themselves.
class RowBlur final : public Stage {
 public:
  using Source = std::pair<Stage*, int>;
  RowBlur(std::vector<Source> planes, std::vector<float> weights, bool decimate, int capacity)
      : Stage(decimate ? (planes[0].first->width() + 1) / 2 : planes[0].first->width(), planes[0].first->height(), static_cast<int>(planes.size()),
            capacity),
        sources_(std::move(planes)),
        weights_(std::move(weights)),
        decimate_(decimate) {}
  // Every plane of `input`.
  static std::vector<Source> all(Stage& input, int planes) { return every_plane<Source>(input, planes); }

 private:
  bool is_zero(int plane) const override { return sources_[static_cast<size_t>(plane)].first->is_zero(sources_[static_cast<size_t>(plane)].second); }
  void make(int y) override {
    for (size_t p = 0; p < sources_.size(); ++p)
      if (!is_zero(static_cast<int>(p)))
        blur_row(sources_[p].first->row(y, sources_[p].second), sources_[p].first->width(), weights_, decimate_, padded_,
            slot(y, static_cast<int>(p)));
  }
  std::vector<Source> sources_;
  std::vector<float> weights_;
  bool decimate_;
  std::vector<float> padded_;
};

// Planes of other stages blurred down their columns; with `decimate` only
// every second row is made (output row i is input row 2 i).
class ColumnBlur final : public Stage {
 public:
  // A plane of the output: `plane` of `stage` blurred down its columns; or,
  // `blurred`, that plane is already this blur of this stage's input along
  // rows and columns at full size (with `decimate` only), and every second
  // of its columns is taken: each sum in the same order, the same floats.
  struct Source {
    Stage* stage;
    int plane;
    bool blurred = false;
  };
  ColumnBlur(Stage& input, int planes, std::vector<float> weights, bool decimate, int capacity, bool two_rows = false)
      : ColumnBlur(all(input, planes), std::move(weights), decimate, capacity, two_rows) {}
  // With `two_rows` and without `decimate`, a blur of radius 3 or 6 makes
  // two rows at once (the second's sums reading all but one of the first's
  // rows while they are in the processor's registers): its ring keeps one
  // row more than it is given, its input must keep 2 r + 2, and it reads
  // one row further ahead.
  ColumnBlur(std::vector<Source> planes, std::vector<float> weights, bool decimate, int capacity, bool two_rows = false)
      : Stage(planes[0].blurred ? (planes[0].stage->width() + 1) / 2 : planes[0].stage->width(),
            decimate ? (planes[0].stage->height() + 1) / 2 : planes[0].stage->height(), static_cast<int>(planes.size()),
            capacity + (pairs(two_rows, decimate, weights) ? 1 : 0)),
        sources_(std::move(planes)),
        weights_(std::move(weights)),
        decimate_(decimate),
        pairs_(pairs(two_rows, decimate_, weights_)) {}
  bool is_zero(int plane) const override {
    const Source& source = sources_[static_cast<size_t>(plane)];
    return source.stage->is_zero(source.plane);
  }
  static std::vector<Source> all(Stage& input, int planes) { return every_plane<Source>(input, planes); }

 private:
  static bool pairs(bool two_rows, bool decimate, const std::vector<float>& weights) {
    return two_rows && !decimate && (weights.size() == 4 || weights.size() == 7);
  }
  void make(int y) override;
  std::vector<Source> sources_;
  std::vector<float> weights_;
  bool decimate_;
  bool pairs_;
  int made_ahead_ = -1;  // the row made with the one before it
  std::vector<const float*> up_, down_, rows_;
};

// The Sobel derivatives at column x of three rows (x - 1 and x + 1 as
// given: the border repeated).
struct Gradient {
  float gx, gy;
};
inline Gradient sobel(const float* up, const float* mid, const float* down, int l, int x, int r) {
  const float gx = (up[r] + 2 * mid[r] + down[r]) - (up[l] + 2 * mid[l] + down[l]);
  const float gy = (down[l] + 2 * down[x] + down[r]) - (up[l] + 2 * up[x] + up[r]);
  return {gx, gy};
}

// The Sobel derivatives of every column of the middle row of three.
void sobel_row(const float* up, const float* mid, const float* down, int width, float* gx, float* gy);

}  // namespace pixchain::stages
