// The learned boundary detector: the probability of a boundary from the
// boundary net (boundary_net.hpp) on the photograph at the scale it was
// trained at, brought to the photograph's own pixels and thinned there.
//
//   1. The rows are read once, top to bottom, into the working image: the
//      net's normalised channels (grey gives R = G = B), reduced by area
//      average when the longer side exceeds the net's working side by more
//      than a quarter (to that side; never enlarged). The lightness, when
//      asked for, is kept at full size as the fast detector keeps it.
//   2. The net's probability at its scales (net_run.hpp).
//   3. At full size, row by row: the probability resized (bilinear), and
//      the boundary's normal from the smoothed second derivatives of the
//      working probability (the eigenvector of its most negative curvature,
//      across the ridge), resized likewise. A pixel stays when its
//      value, 1 + floor(254 p), is at least kLeastValue, above its neighbour
//      on one side along the normal and not below the one on the other (the
//      first and last rows and columns are left out, as pixchain clears
//      them).
// The same bytes for every thread count and every vector set.
#pragma once

#include <vector>

#include "detect/boundary_net.hpp"
#include "codec/image_file.hpp"
#include "detect/net_kernels.hpp"
#include "detect/net_tensor.hpp"
#include "pixchain/photographs.hpp"

namespace pixchain {

// The least value of the map's pixels (a probability of 0.18), chosen with
// pixthresh -e's decision on the train split: traced through fainter
// pixels, lists join texture to the boundaries, and the decision keeps or
// drops them whole.
inline constexpr int kLeastValue = 46;

// Step 1. Reads every row of `image`; `lightness`, when given, gets its
// lightness (0 .. 251) at full size.
NetTensor working_image(SampleRows& image, const BoundaryNet& net, CharImage* lightness);

// Step 3: the map of `height` x `width` from the working probability
// (`working_height` x `working_width`).
CharImage localised_boundaries(const std::vector<float>& probability, int working_height, int working_width, int height, int width, int threads);

// Steps 1 to 3 with `net` (the built-in model unless given), on `isa`'s
// kernels (the best the processor has unless given).
CharImage detect_learned_edges(SampleRows& image, EdgeReport* report = nullptr, CharImage* lightness = nullptr, int threads = 1,
    const BoundaryNet* net = nullptr, const NetIsa* isa = nullptr);

}  // namespace pixchain
