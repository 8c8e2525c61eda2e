// Images: an owning buffer, and a view of pixels held elsewhere.
//
// An Image<T> holds `height` rows of `width` elements in one contiguous,
// row-major block: element (y, x) is pixels[y * width + x], row 0 first as in
// a PGM raster. A CharImage is an edge map: a pixel is an edge pixel when it
// is not 0, and its value (1..255) is its edge magnitude.
//
// An EdgeMapView describes 8-bit pixels that the caller owns (a numpy array,
// a cv::Mat, a padded buffer) by their first pixel, size and row stride in
// bytes; the library never writes through it.
#pragma once

#include "pixchain/export.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pixchain {

namespace detail {

// Leaves new elements uninitialised, so that a raster read from a file is
// not first filled with zeros only to be overwritten.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

}  // namespace detail

// A vector whose new elements are left uninitialised (the pixels of an
// Image, the points of Chains); otherwise a std::vector.
template <class T>
using Pixels = std::vector<T, detail::DefaultInitAllocator<T>>;

template <class T>
struct Image {
  int width = 0;
  int height = 0;
  Pixels<T> pixels;

  T* row(int y) { return pixels.data() + static_cast<ptrdiff_t>(y) * width; }
  const T* row(int y) const { return pixels.data() + static_cast<ptrdiff_t>(y) * width; }
  T& at(int y, int x) { return row(y)[x]; }
  T at(int y, int x) const { return row(y)[x]; }
};

using CharImage = Image<uint8_t>;

struct EdgeMapView {
  const uint8_t* data = nullptr;  // pixel (y, x) is data[y * stride + x]
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next; may exceed width, or be negative

  static EdgeMapView of(const CharImage& image) { return {image.pixels.data(), image.width, image.height, image.width}; }
};

// A copy of the view's pixels as a CharImage of the library's own (tracing
// needs none: it only reads the view). Throws Fatal (out_of_memory) when it
// cannot be had, and (usage) for a negative size or, as every function
// that takes a view, for pixels at a null pointer.
PIXCHAIN_API CharImage copy_edge_map(const EdgeMapView& view);

}  // namespace pixchain
