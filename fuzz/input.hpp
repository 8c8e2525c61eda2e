// Taking fuzzer bytes apart: numbers from the front, a map from the rest.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/image.hpp"

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // Any float, NaN and infinities included.
  float number() {
    float value = 0;
    if (size_ >= 4) {
      std::memcpy(&value, data_, 4);
      data_ += 4;
      size_ -= 4;
    }
    return value;
  }
  int size_up_to(int limit) { return (byte() | byte() << 8) % (limit + 1); }

  // The rest as (count, value) runs over a width x height map, repeated
  // until it is full: a few bytes make large maps with long curves, blocks
  // and noise.
  pixchain::CharImage map(int width, int height) {
    pixchain::CharImage image = pixchain::malloc_char_image(width, height);
    size_t at = 0;
    const size_t end = image.pixels.size();
    if (size_ < 2) {
      std::fill(image.pixels.begin(), image.pixels.end(), uint8_t{0});
      return image;
    }
    while (at < end)
      for (size_t i = 0; i + 1 < size_ && at < end; i += 2)
        for (int n = data_[i] % 64 + 1; n > 0 && at < end; --n) image.pixels[at++] = data_[i + 1];
    return image;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz
