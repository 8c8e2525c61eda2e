// A tensor of the boundary net: height x width pixels of `channels` floats,
// laid out pixel after pixel with the channels side by side (padded to a
// multiple of kNetLanes, the padding zero), within a border of zero pixels
// wide enough for the widest 3 x 3 tap (dilation 2): the convolutions read
// their zero padding from it.
#pragma once

#include <cstddef>
#include <vector>

#include "picture/boundary_net.hpp"

namespace pixchain {

struct NetTensor {
  static constexpr int kBorder = 2;

  int height = 0, width = 0, channels = 0, stride = 0;  // stride: the padded channels
  std::vector<float> data;

  NetTensor() = default;
  NetTensor(int h, int w, int c)
      : height(h), width(w), channels(c), stride(padded_channels(c)),
        data(static_cast<size_t>(h + 2 * kBorder) * static_cast<size_t>(w + 2 * kBorder) * static_cast<size_t>(stride), 0.0f) {}

  // Floats from one row to the next.
  ptrdiff_t row_step() const { return static_cast<ptrdiff_t>(width + 2 * kBorder) * stride; }
  // Pixel (y, x), -kBorder <= y < height + kBorder (likewise x).
  float* at(int y, int x) { return data.data() + (y + kBorder) * row_step() + static_cast<ptrdiff_t>(x + kBorder) * stride; }
  const float* at(int y, int x) const { return data.data() + (y + kBorder) * row_step() + static_cast<ptrdiff_t>(x + kBorder) * stride; }
};

}  // namespace pixchain
