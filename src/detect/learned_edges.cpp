/*
 * Turns a photograph, read row by row, into a full-size map of thin boundary pixels.
 * detect_learned_edges reduces the image to a working tensor, runs the net on it for one
 * probability plane, and passes that plane to localised_boundaries. There the second derivatives
 * are taken over the whole plane first, and then the map is filled in strips that may run at once.
 * A strip resamples the rows it needs for itself and writes its own map rows, so where the strips
 * are cut does not alter the result.
 */
#include "detect/learned_edges.hpp"

#include <algorithm>
#include <cmath>

#include "util/parallel.hpp"
#include "detect/net_run.hpp"
#include "image/image.hpp"
#include "codec/reader.hpp"
#include "detect/lightness.hpp"

namespace pixchain {

namespace {

// The lightness curve is applied to each channel before the weighted sum, and the weights add to
// 1, so a pixel with equal channels comes out as the same grey would. White gives L = 100, which
// is 251.5 before the clamp in lightness_byte and 251 after it.
void lightness_row(const float* samples, int width, int channels, const LightnessScale& lightness, uint8_t* to) {
  for (int x = 0; x < width; ++x) {
    const float* s = samples + static_cast<ptrdiff_t>(x) * channels;
    const float l = channels == 1 ? lightness(s[0]) : 0.299f * lightness(s[0]) + 0.587f * lightness(s[1]) + 0.114f * lightness(s[2]);
    to[x] = lightness_byte(l);
  }
}

// The working size of a side `side` of an image whose longer side is
// `longest`.
int working_side(int side, int longest, int working) {
  // The test looks at the longer side even when sizing the shorter one, so both sides shrink or
  // neither does. With working = 512 an image of 640 is kept as it is, while 1024 x 768 becomes
  // 512 x 384. A very thin side still keeps one pixel.
  if (static_cast<double>(longest) <= 1.25 * working) return side;
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * working / longest)));
}

// The second derivatives of the probability smoothed (a Gaussian of one
// working pixel), at working size: hxx, hyy, hxy.
struct Curvatures {
  std::vector<float> xx, yy, xy;
};

// The Gaussian is separable, so it runs along x into `across` and then along y into `smooth`; the
// derivatives are plain differences on the smoothed plane.
Curvatures curvatures_of(const std::vector<float>& p, int height, int width) {
  const float kernel[4] = {0.39894228f, 0.24197072f, 0.05399097f, 0.00443185f};
  // The truncated weights add to about 0.9997. Dividing by their sum keeps a flat plane at its own
  // level.
  const float total = kernel[0] + 2 * (kernel[1] + kernel[2] + kernel[3]);
  const auto clamp_x = [width](int x) { return std::clamp(x, 0, width - 1); };
  const auto clamp_y = [height](int y) { return std::clamp(y, 0, height - 1); };
  const size_t w = static_cast<size_t>(width);
  std::vector<float> across(p.size()), smooth(p.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float s = kernel[0] * p[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
      for (int k = 1; k < 4; ++k)
        s += kernel[k] * (p[static_cast<size_t>(y) * w + static_cast<size_t>(clamp_x(x - k))] +
                             p[static_cast<size_t>(y) * w + static_cast<size_t>(clamp_x(x + k))]);
      across[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = s / total;
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float s = kernel[0] * across[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
      for (int k = 1; k < 4; ++k)
        s += kernel[k] * (across[static_cast<size_t>(clamp_y(y - k)) * w + static_cast<size_t>(x)] +
                             across[static_cast<size_t>(clamp_y(y + k)) * w + static_cast<size_t>(x)]);
      smooth[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = s / total;
    }
  // Reads past the border repeat the border pixel, so at x = 0 the second difference becomes s1 -
  // s0.
  const auto at = [&](int y, int x) { return smooth[static_cast<size_t>(clamp_y(y)) * w + static_cast<size_t>(clamp_x(x))]; };
  Curvatures c{std::vector<float>(p.size()), std::vector<float>(p.size()), std::vector<float>(p.size())};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
      c.xx[i] = at(y, x - 1) - 2 * at(y, x) + at(y, x + 1);
      c.yy[i] = at(y - 1, x) - 2 * at(y, x) + at(y + 1, x);
      // Two central differences of one half each give the factor 0.25. For the surface x * y
      // around the origin the corners give (1 + 1) - (-1 - 1) = 4, hence 1.
      c.xy[i] = 0.25f * ((at(y + 1, x + 1) - at(y + 1, x - 1)) - (at(y - 1, x + 1) - at(y - 1, x - 1)));
    }
  return c;
}

// Bilinear reading of working planes at full-size rows and columns.
struct Resampling {
  // The taps are worked out once and afterwards only read, so one Resampling serves all strips.
  std::vector<BilinearTap> rows, columns;
  int working_width;

  Resampling(int working_height, int working_width_, int height, int width)
      : rows(bilinear_taps(working_height, height)), columns(bilinear_taps(working_width_, width)), working_width(working_width_) {}

  // Full-size row y of `plane` into `out` (full width); a row beyond the
  // image is zero.
  void row(const std::vector<float>& plane, int y, float* out) const {
    const int width = static_cast<int>(columns.size());
    // Callers ask for row -1 above the first strip and row `height` below the last; neither has a
    // tap to index.
    if (y < 0 || y >= static_cast<int>(rows.size())) {
      std::fill_n(out, width, 0.0f);
      return;
    }
    const BilinearTap r = rows[static_cast<size_t>(y)];
    const float* top = plane.data() + static_cast<ptrdiff_t>(r.i0) * working_width;
    const float* bottom = plane.data() + static_cast<ptrdiff_t>(r.i1) * working_width;
    for (int x = 0; x < width; ++x) {
      const BilinearTap c = columns[static_cast<size_t>(x)];
      const float t = top[c.i0] + c.w1 * (top[c.i1] - top[c.i0]);
      const float b = bottom[c.i0] + c.w1 * (bottom[c.i1] - bottom[c.i0]);
      out[x] = t + r.w1 * (b - t);
    }
  }
};

// Full-size rows y0 .. y1 - 1 of the map.
void localise_rows(const std::vector<float>& probability, const Curvatures& curvature, const Resampling& at, int y0, int y1, CharImage& map) {
  const int width = map.width;
  // Two extra cells per row hold the zero columns at x = -1 and x = width.
  const size_t n = static_cast<size_t>(width) + 2;
  // Rows y - 1, y, y + 1 of the probability, a zero column on either side.
  std::vector<float> ring(3 * n, 0.0f), xx(n), yy(n), xy(n);
  // Three slots are reused in turn, so loading row y + 1 overwrites row y - 2. Adding 3 before the
  // second remainder sends y = -1 to slot 2 instead of a negative index.
  const auto slot = [&](int y) { return ring.data() + static_cast<size_t>((y % 3 + 3) % 3) * n + 1; };
  at.row(probability, y0 - 1, slot(y0 - 1));
  at.row(probability, y0, slot(y0));
  constexpr float kTan22 = 0.41421356f, kTan67 = 2.41421356f;
  for (int y = y0; y < y1; ++y) {
    // This load must stay above the skip of the first and last rows: y = 1 takes its own row from
    // the one loaded while y was 0.
    at.row(probability, y + 1, slot(y + 1));
    at.row(curvature.xx, y, xx.data());
    at.row(curvature.yy, y, yy.data());
    at.row(curvature.xy, y, xy.data());
    const float *up = slot(y - 1), *mid = slot(y), *down = slot(y + 1);
    // The first and last rows and columns are no pixel's centre (pixchain
    // clears them too).
    if (y == 0 || y == map.height - 1) continue;
    uint8_t* out = map.row(y);
    for (int x = 1; x + 1 < width; ++x) {
      const float p = mid[x];
      const float scaled = 254.0f * p;
      // Comparing before the eigenvector work spares most of the cost on faint pixels. A
      // probability of 0.18 scales to 45.72, passes 45 and would be stored as 46. The negated form
      // also drops a NaN.
      if (!(scaled >= static_cast<float>(kLeastValue - 1))) continue;  // the value below is under kLeastValue
      // The eigenvector of the most negative curvature: across the ridge.
      const float a = xx[static_cast<size_t>(x)], c = yy[static_cast<size_t>(x)], b = xy[static_cast<size_t>(x)];
      // For the symmetric matrix (a b; b c) the eigenvalues are the mean of a and c plus or minus
      // `root`; the minus sign gives the lower one.
      const float half = 0.5f * (a - c), root = std::sqrt(half * half + b * b);
      const float least = 0.5f * (a + c) - root;
      // Either row of the matrix yields an eigenvector, but one of them can vanish. With a = -4, b
      // = c = 0, `least` is -4, u is (0, 0) and v is (-4, 0), so the longer of the two is taken.
      const float ux = b, uy = least - a, vx = least - c, vy = b;
      const bool first = ux * ux + uy * uy >= vx * vx + vy * vy;
      float nx = first ? ux : vx, ny = first ? uy : vy;
      // Both vanish when a equals c and b is zero, as on a round peak; no direction stands out,
      // and the horizontal one is used.
      if (!(nx * nx + ny * ny > 0)) {
        nx = 1;
        ny = 0;
      }
      // The normal is rounded to one of four neighbour pairs by comparing slopes with the tangents
      // of 22.5 and 67.5 degrees. Multiplying instead of dividing lets nx be zero. A normal of (1,
      // 0.3) compares left with right.
      const float ax = std::fabs(nx), ay = std::fabs(ny);
      float before, after;
      if (ay <= kTan22 * ax) {
        before = mid[x - 1];
        after = mid[x + 1];
      } else if (ay >= kTan67 * ax) {
        before = up[x];
        after = down[x];
      } else if ((nx > 0) == (ny > 0)) {
        // Rows grow downwards, so components of equal sign point along the diagonal from upper
        // left to lower right. Reversing the normal picks the same pair.
        before = up[x - 1];
        after = down[x + 1];
      } else {
        before = up[x + 1];
        after = down[x - 1];
      }
      // The strict test on one side and the loose one on the other keep one pixel of a flat top:
      // in 0.2, 0.5, 0.5, 0.2 the first 0.5 stays and the second fails. The cap makes p = 1 come
      // out as 255.
      if (p > before && p >= after) out[x] = static_cast<uint8_t>(1 + std::min(static_cast<int>(scaled), 254));
    }
  }
}

}  // namespace

NetTensor working_image(SampleRows& image, const BoundaryNet& net, CharImage* lightness) {
  const ImageInfo info = image.info();
  const int width = info.width, height = info.height, longest = std::max(width, height);
  const int working_width = working_side(width, longest, net.working_side), working_height = working_side(height, longest, net.working_side);
  // When the image is reduced, rows are summed into this tensor with +=, so it has to start at
  // zero.
  NetTensor working(working_height, working_width, 3);
  const bool reduced = working_width != width || working_height != height;
  const LightnessScale light(info.max_value);
  std::vector<float> samples(static_cast<size_t>(width) * static_cast<size_t>(info.channels));
  std::vector<float> pooled(static_cast<size_t>(working_width) * 3);
  const std::vector<AreaWindow> columns = area_windows(width, working_width), rows = area_windows(height, working_height);
  const float max_value = info.max_value;
  int next_row = 0;  // the first working row whose window is not done
  for (int y = 0; y < height; ++y) {
    image.next(samples.data());
    if (lightness) lightness_row(samples.data(), width, info.channels, light, lightness->row(y));
    // A grey image feeds its one sample to all three channels, each with the net's own scale and
    // offset.
    const auto channel = [&](int x, int c) {
      const float s = samples[static_cast<size_t>(x) * static_cast<size_t>(info.channels) + static_cast<size_t>(info.channels == 1 ? 0 : c)];
      return s / max_value * net.scale[c] + net.offset[c];
    };
    if (!reduced) {
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) working.at(y, x)[c] = channel(x, c);
      continue;
    }
    // The row is averaged across its columns once, and that short row is then added wherever it is
    // needed below.
    for (int x = 0; x < working_width; ++x) {
      const AreaWindow w = columns[static_cast<size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int i = w.first; i < w.end; ++i) sum += channel(i, c);
        pooled[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)] = sum / static_cast<float>(w.end - w.first);
      }
    }
    // Added into each working row whose window holds row y; a row is its
    // mean once its window ends.
    for (int i = next_row; i < working_height; ++i) {
      const AreaWindow r = rows[static_cast<size_t>(i)];
      // Windows start in rising order, so the first one starting below y ends the search. They may
      // overlap: 5 rows into 3 gives 0-1, 1-3 and 3-4, and row 1 is added to both of the first
      // two.
      if (r.first > y) break;
      for (int x = 0; x < working_width; ++x)
        for (int c = 0; c < 3; ++c) working.at(i, x)[c] += pooled[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)];
      if (r.end == y + 1) {
        for (int x = 0; x < working_width; ++x)
          for (int c = 0; c < 3; ++c) working.at(i, x)[c] /= static_cast<float>(r.end - r.first);
        next_row = i + 1;
      }
    }
  }
  image.finish();
  return working;
}

CharImage localised_boundaries(const std::vector<float>& probability, int working_height, int working_width, int height, int width, int threads) {
  // localise_rows writes just the pixels it keeps, so the map has to be all zero beforehand.
  CharImage map = malloc_char_image(width, height);
  const Curvatures curvature = curvatures_of(probability, working_height, working_width);
  const Resampling at(working_height, working_width, height, width);
  // With 4 threads and 1000 rows there are 16 strips, and strip 1 covers rows 62 to 124. Each
  // begins where the one before ended, and none is empty because there are never more strips than
  // rows. The 64-bit product keeps height * i from overflowing.
  const int strips = threads > 1 ? std::min(height, 4 * threads) : 1;
  run_parallel(threads, strips, [&](int i) {
    localise_rows(probability, curvature, at, static_cast<int>(int64_t{height} * i / strips), static_cast<int>(int64_t{height} * (i + 1) / strips),
        map);
  });
  return map;
}

CharImage detect_learned_edges(SampleRows& image, EdgeReport* report, CharImage* lightness, int threads, const BoundaryNet* net, const NetIsa* isa) {
  const ImageInfo info = image.info();
  // One byte per pixel is counted for the map and another for the lightness plane, before anything
  // large is allocated or a row is read.
  check_room(uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.height) * (lightness ? 2 : 1), "", info.width, info.height);
  // Declared at function scope because `net` may point to it until the probability is computed.
  BoundaryNet builtin;
  if (!net) {
    builtin = parse_boundary_net(builtin_boundary_net_blob());
    net = &builtin;
  }
  if (lightness) *lightness = malloc_char_image(info.width, info.height);
  const NetTensor working = working_image(image, *net, lightness);
  const std::vector<float> probability = net_probability(*net, working, threads, isa ? *isa : best_net_isa());
  CharImage map = localised_boundaries(probability, working.height, working.width, info.height, info.width, threads);
  if (report) {
    *report = EdgeReport{};
    for (uint8_t v : map.pixels) report->edge_pixels += v != 0;
  }
  return map;
}

}  // namespace pixchain
