// An edge detector that keeps magnitudes: a photograph in, a magnitude edge
// map out, as pixchain reads it (0 = no edge, 1..255 = the edge's strength).
//
//   1. Gaussian smoothing of `sigma`, separable, borders replicated.
//   2. The Sobel gradient of the smoothed image, and its magnitude M.
//   3. Non-maximum suppression along the gradient direction (four sectors):
//      a pixel stays when M exceeds its neighbour on one side and is not
//      below the one on the other (so a plateau keeps one pixel, not two).
//   4. A floor from the image's own noise: sigma_n from the median absolute
//      response of the high-pass mask [1 -2 1; -2 4 -2; 1 -2 1] (6 sigma_n
//      for white noise), at least the rounding noise 1/sqrt(12) of integer
//      samples; white noise of sigma_n alone gives gradient components of
//      s = sigma_n x |the smoothing-and-Sobel kernel| (its L2 norm), and a
//      magnitude above k s only with probability exp(-k^2 / 2). Pixels with
//      M <= noise_factor x s are dropped. No threshold for the user to pick:
//      the linking and the robust decision do the selection.
//   5. The magnitudes above the floor F, scaled by P, the 99th percentile of
//      the kept magnitudes:  value = 1 + floor(254 x min(1, (M - F) / (P - F))).
#pragma once

#include <cstdint>

#include "image/image.hpp"
#include "picture/image_file.hpp"

namespace pixchain {

// The largest sigma: its kernel spans 600 pixels, far beyond any edge
// worth linking (and a sigma beyond the image smooths it flat).
inline constexpr float kMaxSigma = 100.0f;

struct EdgeOptions {
  float sigma = 2.0f;         // of the Gaussian, in pixels: above 0, at most kMaxSigma
  float noise_factor = 4.0f;  // the floor, in noise gradients
};

struct EdgeReport {
  double noise_sigma = 0;     // the noise level estimated, in sample units
  double noise_gradient = 0;  // s above
  double floor = 0;           // F
  double top = 0;             // P
  int64_t edge_pixels = 0;
};

// Reads every row of `image` once, top to bottom, then finishes it. Throws
// Fatal (usage) for a sigma or factor that is not a positive finite number
// or a sigma above kMaxSigma, what `image` throws for a row it cannot give,
// Fatal (out_of_memory) when the map cannot be had (check_room), and
// std::bad_alloc when the rest does not fit. Beyond the map it holds some
// rows, and 4 bytes for each pixel that may survive (a few in a hundred on
// photographs).
CharImage detect_edges(SampleRows& image, const EdgeOptions& options = {}, EdgeReport* report = nullptr);
CharImage detect_edges(const SampleImage& image, const EdgeOptions& options = {}, EdgeReport* report = nullptr);

}  // namespace pixchain
