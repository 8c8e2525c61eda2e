/*
 * Decodes images through an ImageReader, either whole into one buffer or row by row as float or
 * native integer samples. A whole read sizes the buffer, takes the rows top to bottom, then
 * finishes the reader. The row sources share one conversion to floats, and each call moves them on
 * a row, whichever sample type is asked for.
 */
#include "codec/image_file.hpp"

#include <cstring>

#include "io/fatal.hpp"

namespace pixchain {

namespace {

SampleImage read_whole(std::unique_ptr<ImageReader> reader, const std::string& name) {
  SampleImage image;
  image.info = reader->info();
  // Multiplied in 64 bits and passed to check_room before the buffer is sized from it.
  const uint64_t size = uint64_t{image.info.row_bytes()} * static_cast<uint64_t>(image.info.height);
  check_room(size, name, image.info.width, image.info.height);
  image.bytes.resize(static_cast<size_t>(size));
  for (int y = 0; y < image.info.height; ++y) reader->read_row(image.bytes.data() + static_cast<size_t>(y) * image.info.row_bytes());
  reader->finish();
  return image;
}

}  // namespace

SampleImage read_image(const std::string& path) { return read_whole(open_image(path), path); }

SampleImage read_image_bytes(std::string_view bytes, const std::string& name) { return read_whole(open_image_bytes(bytes, name), name); }

// Values are not scaled: a 16-bit 65535 becomes 65535.0, which a float holds exactly. The memcpy
// takes the sample in the machine's byte order and needs no alignment of `row`.
void samples_to_floats(const uint8_t* row, const ImageInfo& info, float* out) {
  const size_t n = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
  if (info.depth == 16) {
    for (size_t i = 0; i < n; ++i) {
      uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);
      out[i] = v;
    }
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = row[i];
  }
}

SampleRows::~SampleRows() = default;

ReaderRows::ReaderRows(std::unique_ptr<ImageReader> reader) : reader_(std::move(reader)) {
  info_ = reader_->info();
  row_.resize(info_.row_bytes());
}

void ReaderRows::next(float* out) {
  reader_->read_row(row_.data());
  samples_to_floats(row_.data(), info_, out);
}

// The pointer is into row_, which the next call of this method or of next overwrites.
const uint8_t* ReaderRows::next_integers() {
  reader_->read_row(row_.data());
  return row_.data();
}

// Keeps a reference to `image`, which must outlive this object.
ImageRows::ImageRows(const SampleImage& image) : image_(image) {
  info_ = image.info;
  const ImageInfo& i = image.info;
  if ((i.channels != 1 && i.channels != 3) || (i.depth != 8 && i.depth != 16))
    throw Fatal(ErrorKind::usage, format("an image of %d channels of %d bits (1 or 3 channels of 8 or 16 bits are read)", i.channels, i.depth));
  // Comes before the cast below, which would turn a negative height into a huge count.
  if (i.width < 0 || i.height < 0) throw Fatal(ErrorKind::usage, format("an image of negative size %d x %d", i.width, i.height));
  const uint64_t needed = uint64_t{i.row_bytes()} * static_cast<uint64_t>(i.height);
  if (needed != image.bytes.size())
    throw Fatal(ErrorKind::usage, format("an image of %d x %d pixels needs %llu bytes, not the %zu it holds", i.width, i.height,
                                      static_cast<unsigned long long>(needed), image.bytes.size()));
}

const uint8_t* ImageRows::next_integers() {
  if (next_row_ >= info_.height) throw Fatal(ErrorKind::usage, "no row beyond the last");
  return image_.row(next_row_++);
}

void ImageRows::next(float* out) {
  if (next_row_ >= info_.height) throw Fatal(ErrorKind::usage, "no row beyond the last");
  samples_to_floats(image_.row(next_row_++), info_, out);
}

}  // namespace pixchain
