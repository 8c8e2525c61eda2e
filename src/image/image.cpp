/*
 * Makes, releases and copies images whose pixels lie in one block. The makers share one template,
 * which counts the elements in 64 bits and turns a negative size or a failed allocation into a
 * Fatal with the type word. A caller's view is checked before its rows are copied into a packed
 * image.
 */
#include "image/image.hpp"

#include <algorithm>
#include <new>

#include "io/fatal.hpp"

namespace pixchain {

int64_t element_count(int width, int height) {
  if (height < 0) return -1;
  if (height == 0) return 0;
  if (width < 0) return -1;
  // Both sides are widened before the product: 65536 x 65536 gives 4294967296, which would
  // overflow an int.
  return int64_t{width} * int64_t{height};
}

namespace {

template <class T>
Image<T> make_image(int width, int height, const char* type_word) {
  const int64_t count = element_count(width, height);
  // The sign is tested before the cast, which would turn -1 into a huge count.
  if (count < 0 || static_cast<uint64_t>(count) > Pixels<T>().max_size()) message_exit(type_word);
  Image<T> image;
  image.width = width;
  image.height = height;
  try {
    image.pixels.assign(static_cast<size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    message_exit(type_word);
  } catch (const std::length_error&) {
    message_exit(type_word);
  }
  return image;
}

template <class T>
void release(Image<T>& image) {
  // The swap hands the block to an empty temporary, which is destroyed at the end of the
  // statement.
  Pixels<T>().swap(image.pixels);
  image.width = 0;
  image.height = 0;
}

}  // namespace

CharImage malloc_char_image(int width, int height) { return make_image<uint8_t>(width, height, "char"); }
IntImage malloc_int_image(int width, int height) { return make_image<int32_t>(width, height, "int"); }
FloatImage malloc_float_image(int width, int height) { return make_image<float>(width, height, "float"); }
LongImage malloc_long_image(int width, int height) { return make_image<int64_t>(width, height, "long"); }
DoubleImage malloc_double_image(int width, int height) { return make_image<double>(width, height, "double"); }

void free_char_image(CharImage& image, int /*height*/) { release(image); }
void free_int_image(IntImage& image, int /*height*/) { release(image); }
void free_double_image(DoubleImage& image, int /*height*/) { release(image); }

Fatal allocation_failure(const char* type_word, ErrorKind kind) {
  return Fatal(kind, format("no memory for a %s image", type_word), {.element_type = type_word});
}

void message_exit(const char* type_word) { throw allocation_failure(type_word, ErrorKind::out_of_memory); }

void message_exit_free(const char* type_word) {
  throw Fatal(ErrorKind::free_failed, format("the memory of a %s image cannot be given back", type_word), {.element_type = type_word});
}

void check_edge_map_size(const EdgeMapView& view) {
  if (view.width < 0 || view.height < 0) throw Fatal(ErrorKind::usage, format("edge map of negative size %d x %d", view.width, view.height));
  // A null pointer passes when either side is 0, since no pixel is then read.
  if (view.data == nullptr && view.width > 0 && view.height > 0)
    throw Fatal(ErrorKind::usage, format("edge map of %d x %d pixels at a null pointer", view.width, view.height));
}

CharImage copy_edge_map(const EdgeMapView& view) {
  // This comes first because a negative side, cast to size_t below, would ask for an enormous
  // block.
  check_edge_map_size(view);
  CharImage image;
  try {
    image.pixels.resize(static_cast<size_t>(view.width) * static_cast<size_t>(view.height));
  } catch (const std::bad_alloc&) {
    message_exit("char");
  }
  image.width = view.width;
  image.height = view.height;
  // Source rows start `stride` elements apart and the copy closes the gaps: with width 3 and
  // stride 5, row 2 is read from offset 10 and lands at offset 6.
  for (int y = 0; y < view.height; ++y) std::copy_n(view.data + static_cast<ptrdiff_t>(y) * view.stride, view.width, image.row(y));
  return image;
}

}  // namespace pixchain
