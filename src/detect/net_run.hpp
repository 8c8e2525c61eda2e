// Running the boundary net: its operations in order on whole tensors, each
// op's rows cut into strips done on threads at once (every value is made
// by one thread in a fixed order: the same floats for every count), and
// the probability of a boundary at the header's scales.
#pragma once

#include <vector>

#include "detect/boundary_net.hpp"
#include "detect/net_kernels.hpp"
#include "detect/net_tensor.hpp"

namespace pixchain {

// The net's logits of `input` (3 channels, whose height and width are
// multiples of net.pad_multiple), as a plane of input.height x input.width.
std::vector<float> net_logits(const BoundaryNet& net, const NetTensor& input, int threads, NetIsa isa);

// The probability of a boundary at each pixel of `image` (3 channels, the
// net's normalised input, any size): the net run at each of its scales on
// the image resized (area average to reduce, bilinear to enlarge), padded
// by its edge to a multiple of pad_multiple and cropped back, each map
// through the sigmoid and resized back (bilinear), averaged in their order.
std::vector<float> net_probability(const BoundaryNet& net, const NetTensor& image, int threads, NetIsa isa);

// Where a resizing along one axis reads, for the net and the detector's
// working image alike. Output i of an area average of `from` samples to
// `to` is the mean of samples [first, end): floor(i x from / to) to
// ceil((i + 1) x from / to).
struct AreaWindow {
  int first, end;
};
std::vector<AreaWindow> area_windows(int from, int to);
// Output d of a bilinear resizing, pixel centres aligned (torch's
// align_corners=False): samples i0 and i1, and the weight of i1.
struct BilinearTap {
  int i0, i1;
  float w1;
};
std::vector<BilinearTap> bilinear_taps(int from, int to);

// What the resizing does, for the detector's working image too. Sizes of
// `from` scaled by `factor`: lround, at least 1.
int scaled_size(int from, double factor);
// The area average of `in` at height x width (smaller or equal): each
// output pixel the mean of the input pixels from floor(i x in / out) to
// ceil((i + 1) x in / out), rows and columns alike (torch's "area").
NetTensor area_reduced(const NetTensor& in, int height, int width);
// Bilinear, with pixel centres aligned (torch's align_corners=False), of
// a plane of `from_height` x `from_width` floats.
std::vector<float> bilinear_plane(const std::vector<float>& plane, int from_height, int from_width, int height, int width);

}  // namespace pixchain
