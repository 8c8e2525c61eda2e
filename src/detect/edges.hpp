// The fast boundary detector (EdgeDetector::fast; the learned one, the
// default, is learned_edges.hpp): a photograph in, an edge map out whose
// magnitudes say how likely a person would draw a boundary there (0 = no
// edge, 1..255 = the probability, scaled), as pixchain reads it.
//
//   1. Colour channels as lightness is perceived: each sample in linear
//      light, c = (sample / max)^2.2, through its cube root, c' = 100 c^(1/3);
//      then L = 0.299 R' + 0.587 G' + 0.114 B', a = R' - G',
//      b = (R' + G') / 2 - B' (grey: L only).
//   2. Oriented contrast at several scales: the Sobel gradients of the
//      channels smoothed by Gaussians of sigma / 2 and sigma (default 2),
//      and of a pyramid of them at 4 and 8 pixels; the orientation of the
//      boundary from the colour structure tensor at sigma.
//   3. Texture: the energy of the fine gradients around a pixel (their
//      Gaussian mean at 2, 4 and 8 pixels), in brightness and in colour, and
//      how that energy changes across the boundary. A gradient surrounded by
//      gradient energy in many orientations is texture.
//   4. Non-maximum suppression of the tensor's strength along its
//      orientation: a pixel stays when it exceeds its neighbour on one side
//      and is not below the one on the other.
//   5. One probability per pixel that stays, from the 34 features of 2 and
//      3 (square roots, standardised) by a small network learned on the
//      train split of the Berkeley boundary data set (bench/train_boundaries.py
//      makes detect/boundary_model.hpp); the value is 1 + floor(254 p).
//   6. A floor from the image's own noise: sigma_n from the median absolute
//      response of the high-pass mask [1 -2 1; -2 4 -2; 1 -2 1] on L (6
//      sigma_n for white noise), at least the rounding of integer samples;
//      white noise alone gives tensor strengths of about s = sigma_n x the
//      L2 norm of the smoothing-and-Sobel kernel. Pixels whose strength is at
//      most noise_factor x s are dropped.
// Every step is float arithmetic without fused operations: the same bytes on
// every machine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "image/image.hpp"
#include "codec/image_file.hpp"
#include "pixchain/photographs.hpp"

namespace pixchain {

// The features of a pixel that the model weighs.
inline constexpr int kBoundaryFeatures = 34;

// EdgeOptions, EdgeReport, kMaxSigma, SampleRows, detect_edges of a
// SampleImage or of rows without the two below, and detect_edges_in_file:
// pixchain/photographs.hpp.

// A pixel that survives the suppression, as the model sees it (for its
// training): its place, its strength, and its features (square roots).
struct BoundaryCandidate {
  int x = 0, y = 0;
  float strength = 0;
  std::array<float, kBoundaryFeatures> features{};
};
using CandidateSink = std::function<void(const BoundaryCandidate&)>;

// Reads every row of `image` once, top to bottom, then finishes it. Throws
// Fatal (usage) for options that EdgeOptions::check() refuses, what `image`
// throws for a row it cannot give,
// Fatal (out_of_memory) when the map cannot be had (check_room), and
// std::bad_alloc when the rest does not fit. Beyond the map it holds rings
// of rows (about 400 rows of the image's width in floats) and 4 bytes for
// each pixel that survives the suppression. `candidates`, when given, is
// handed every such pixel before the floor; `lightness`, when given, gets
// the image's lightness L (step 1) as 0 .. 251, for pictures drawn over it.
// With `threads` above 1, an image of a megapixel or more (without
// `candidates`, from a source of integer samples) is cut into strips of
// columns detected at once, each on a thread of its own, while one more
// reads its rows into a ring of about 16 MiB (unless `image` holds them
// already): the same map, lightness and report for every count.
CharImage detect_edges(SampleRows& image, const EdgeOptions& options = {}, EdgeReport* report = nullptr, const CandidateSink& candidates = {},
    CharImage* lightness = nullptr, int threads = 1);

}  // namespace pixchain
