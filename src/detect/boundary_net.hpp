// The learned boundary detector's network, as its model file describes it
// (bench/train_net.py writes it; boundary_net.cpp reads it): a header (the
// input's normalisation, the working size, the scales it is run at) and a
// list of operations on tensors of float32. Tensor 0 is the input (3 channels), operation k makes tensor
// k + 1, and the last one is the logit of a boundary.
//
// The built-in model is src/detect/boundary_net.bin, assembled into the
// library (boundary_net_data.S).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pixchain {

enum class NetOpType : uint32_t {
  conv3x3 = 1,
  conv1x1 = 2,
  depthwise3x3 = 3,
  relu = 4,
  maxpool2 = 5,
  upsample2 = 6,
  add = 7,
  concat = 8,
};

// Channels are padded to a multiple of this in every tensor, so that a
// vector of output channels is always whole; the padding stays zero.
inline constexpr int kNetLanes = 16;
inline int padded_channels(int channels) { return (channels + kNetLanes - 1) / kNetLanes * kNetLanes; }

struct NetOp {
  NetOpType type = NetOpType::relu;
  std::vector<uint32_t> inputs;  // tensor ids
  int channels = 0;              // of its output
  int dilation = 1;
  // Convolutions only, laid out for the kernels (padded output channels
  // last, zero beyond the real ones): conv3x3 [in][3][3][out], conv1x1
  // [in][out], depthwise3x3 [3][3][channels]; bias [out].
  std::vector<float> weights, bias;
};

struct BoundaryNet {
  int pad_multiple = 1;
  int working_side = 0;
  float offset[3] = {};
  float scale[3] = {};
  std::vector<float> scales;
  std::vector<NetOp> ops;
  std::vector<int> channels;  // of each tensor, the input's first
};

// Throws Fatal (bad_input, "boundary net: what\n") for a blob that is not a
// whole, consistent model of this format: wrong magic or version, a count
// or a size out of range, an input that is no earlier tensor, shapes that
// do not agree, a weight that is not finite, bytes missing or left over.
BoundaryNet parse_boundary_net(std::span<const uint8_t> blob);

// The model built into the library.
std::span<const uint8_t> builtin_boundary_net_blob();

}  // namespace pixchain
