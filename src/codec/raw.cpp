/*
 * Moves pixels between images and headerless files, whose size only the caller's width and height
 * tell. A read takes the whole file into a buffer of its own and throws unless the length matches
 * exactly, so a failed read leaves the caller's image untouched. A write is creation, pixels, then
 * close.
 */
#include "codec/raw.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "io/fatal.hpp"
#include "io/file.hpp"

namespace pixchain::raw {

namespace {

// The bytes of `path`, exactly `size` of them and nothing after.
Pixels<uint8_t> read_raw(const std::string& path, uint64_t size) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file) throw cannot_open(path, errno, "raw");
  Pixels<uint8_t> bytes;
  if (!read_exactly(*file, bytes, size)) throw Fatal(ErrorKind::data_ended, "the file ends before the last pixel", {.path = path});
  // Only trying for one more byte shows that the file goes on; it must follow the full read.
  if (std::getc(file->stream()) != EOF) throw Fatal(ErrorKind::data_beyond, "bytes follow the last pixel", {.path = path});
  return bytes;
}

// A negative element count becomes 0, so a reader then expects no pixels and a writer puts out
// none.
uint64_t pixel_count(int width, int height) {
  const int64_t count = element_count(width, height);
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

}  // namespace

void read_image(CharImage& image, const std::string& path, int width, int height) {
  const Pixels<uint8_t> bytes = read_raw(path, pixel_count(width, height));
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.pixels.size()), image.pixels.begin());
}

void read_image2(IntImage& image, const std::string& path, int width, int height) {
  const uint64_t count = pixel_count(width, height);
  const Pixels<uint8_t> bytes = read_raw(path, 2 * count);
  // Bytes 52 and 18 give 52 + 256 * 18 = 4660. The second bound keeps a smaller image from being
  // overrun.
  for (size_t i = 0; i < count && i < image.pixels.size(); ++i) image.pixels[i] = bytes[2 * i] + 256 * bytes[2 * i + 1];
}

OutputFile create_raw_output(const std::string& path) {
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw cannot_create(path, errno, "raw");
  return std::move(*out);
}

void write_raw(const CharImage& image, ByteSink& out, int width, int height) {
  const size_t count = static_cast<size_t>(pixel_count(width, height));
  out.write(std::string_view(reinterpret_cast<const char*>(image.pixels.data()), std::min(count, image.pixels.size())));
}

void write_image(const CharImage& image, const std::string& path, int width, int height) {
  OutputFile out = create_raw_output(path);
  write_raw(image, out, width, height);
  out.close();
}

}  // namespace pixchain::raw
