// The boundary net's convolutions over rows of their output, one set of
// kernels for each vector width: AVX-512, AVX2 with FMA, and a portable one
// (std::fma). Each output value is the bias, then the input channels in
// order and, within a channel, the taps row by row, each one fused
// multiply-add: the same floats from every set, whatever the blocking.
#pragma once

#include "detect/boundary_net.hpp"
#include "detect/net_tensor.hpp"

namespace pixchain {

enum class NetIsa { portable, avx2, avx512 };

struct NetKernels {
  // Rows y0 .. y1 - 1 of `out` from `in`, with `op`'s weights; `relu`
  // clamps them at zero as they are stored.
  void (*conv3x3)(const NetTensor& in, const NetOp& op, bool relu, NetTensor& out, int y0, int y1);
  void (*conv1x1)(const NetTensor& in, const NetOp& op, bool relu, NetTensor& out, int y0, int y1);
  void (*depthwise3x3)(const NetTensor& in, const NetOp& op, bool relu, NetTensor& out, int y0, int y1);
};

// The widest set this processor runs.
NetIsa best_net_isa();
// Whether this processor runs `isa`'s set.
bool runs_net_isa(NetIsa isa);
const NetKernels& net_kernels(NetIsa isa);

}  // namespace pixchain
