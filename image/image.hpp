// Two-dimensional image buffers.
//
// An Image<T> holds `height` rows of `width` elements in one contiguous,
// row-major block: element (y, x) is pixels[y * width + x], row 0 first as in
// a PGM raster. Five kinds exist, each with its type word for messages:
//   CharImage "char" (uint8_t)   IntImage "int" (int32_t)   FloatImage "float"
//   LongImage "long" (int64_t)   DoubleImage "double"
// Sizes are checked in 64 bits before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pix {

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

template <class T>
using Pixels = std::vector<T, DefaultInitAllocator<T>>;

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
using IntImage = Image<int32_t>;
using FloatImage = Image<float>;
using LongImage = Image<int64_t>;
using DoubleImage = Image<double>;

// Each makes a zero-filled image of width x height. A negative height, a
// negative width with rows, or a size the machine cannot hold throws the
// allocation message for the kind's type word (message_exit).
CharImage malloc_char_image(int width, int height);
IntImage malloc_int_image(int width, int height);
FloatImage malloc_float_image(int width, int height);
LongImage malloc_long_image(int width, int height);
DoubleImage malloc_double_image(int width, int height);

// Release the storage of an image; the image is left empty.
void free_char_image(CharImage& image, int height);
void free_int_image(IntImage& image, int height);
void free_double_image(DoubleImage& image, int height);

// Throw the allocation and release failure messages, on standard output:
// "error occurred when allocating %s image memory - aborting\n" and
// "error occurred when de-allocating %s image memory - aborting\n".
[[noreturn]] void message_exit(const char* type_word);
[[noreturn]] void message_exit_free(const char* type_word);

// The number of elements of a width x height image, or -1 when the size is
// negative (no rows with a negative width count as empty, as no row is made).
int64_t element_count(int width, int height);

}  // namespace pix
