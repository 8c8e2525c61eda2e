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

#include "pixchain/error.hpp"
#include "pixchain/image.hpp"

namespace pixchain {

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

// Throw the allocation and release failures, out_of_memory and
// free_failed, for the image's type word.
[[noreturn]] void message_exit(const char* type_word);
// The allocation failure as a Fatal of the given kind (a negative size in a
// file is bad_size, not a lack of memory).
Fatal allocation_failure(const char* type_word, ErrorKind kind);
[[noreturn]] void message_exit_free(const char* type_word);

// From this many pixels on a map is worth threads, where they are given:
// its bits packed and its pages first touched by all of them, its bands
// traced at once. Below it one thread is as fast.
inline constexpr int64_t kThreadedPixels = int64_t{1} << 24;

// Throws Fatal (usage) "edge map of negative size W x H" for a view of
// negative size, "edge map of W x H pixels at a null pointer" for one
// without pixels: what every caller handing the library a view is told.
void check_edge_map_size(const EdgeMapView& view);

// The number of elements of a width x height image, or -1 when the size is
// negative (no rows with a negative width count as empty, as no row is made).
int64_t element_count(int width, int height);

}  // namespace pixchain
