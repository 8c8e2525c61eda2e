/*
 * Sizes, fills and empties image buffers. Each typed allocator hands its element type and type
 * word to one template, which checks the size before it allocates. A refused size and a failed
 * allocation both end in message_exit, so callers see a single Fatal.
 */
#include "image/image.hpp"

#include <new>

#include "image/fatal.hpp"

namespace pix {

int64_t element_count(int width, int height) {
  if (height < 0) return -1;
  // Settled before the width is checked: -5 x 0 gives 0, while -5 x 2 gives -1.
  if (height == 0) return 0;
  if (width < 0) return -1;
  return int64_t{width} * int64_t{height};
}

namespace {

template <class T>
Image<T> make_image(int width, int height, const char* type_word) {
  const int64_t count = element_count(width, height);
  // The sign test must come first, as -1 cast to unsigned would become a huge count.
  if (count < 0 || static_cast<uint64_t>(count) > Pixels<T>().max_size()) message_exit(type_word);
  Image<T> image;
  image.width = width;
  image.height = height;
  try {
    // The explicit T{} does the zeroing; resize(count) would leave elements uninitialised under
    // this allocator.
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
  // Swapping with an empty temporary frees the storage at once; clear() would keep the capacity.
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

void message_exit(const char* type_word) {
  throw Fatal(Stream::out, format("error occurred when allocating %s image memory - aborting\n", type_word));
}

void message_exit_free(const char* type_word) {
  throw Fatal(Stream::out, format("error occurred when de-allocating %s image memory - aborting\n", type_word));
}

}  // namespace pix
