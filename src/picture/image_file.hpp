// Photographs and other images as grey levels, for the edge detector.
//
// The reader is chosen by the file's first bytes, not its name: PGM and PPM
// (P2, P3, P5, P6; maximum value 1 to 65535, 16-bit samples big-endian as
// the format says) and PNG (grey, grey with alpha, RGB, RGBA, palette; 1 to
// 16 bits). Colour becomes grey by the luma rule of ITU-R BT.601,
//   grey = 0.299 R + 0.587 G + 0.114 B   (in float),
// alpha is dropped, and samples keep their full precision (a 16-bit image
// stays 0..65535). Nothing is allocated beyond what the file can hold: a
// header is checked against the bytes that follow it (for PNG, against
// what its compressed data can expand to) before the image is.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pixchain/image.hpp"

namespace pixchain {

struct GreyImage {
  int width = 0;
  int height = 0;
  float max_value = 255;      // the format's maximum sample (255, 65535, ...)
  Pixels<float> pixels;       // row-major, row 0 first

  float* row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  const float* row(int y) const { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
};

// Throws Fatal (bad_input, standard error) "NAME: what\n" for a file that is
// no image of these formats, is cut short or lies about its size; "cannot
// open NAME\n" (io) when it cannot be read.
GreyImage read_image(const std::string& path);
GreyImage read_image_bytes(std::string_view bytes, const std::string& name);

// Grey levels a row at a time, by row number, for the edge detector: a
// binary PGM or PPM is converted from its file's bytes as each row is
// asked for, so that no image of floats is made for it.
class GreyRows {
 public:
  virtual ~GreyRows() = default;
  int width = 0, height = 0;
  float max_value = 255;
  // Row y, in `scratch` (width floats) or elsewhere; valid until the next call.
  virtual const float* row(int y, float* scratch) const = 0;
};

class ImageRows final : public GreyRows {
 public:
  explicit ImageRows(const GreyImage& image) : image_(image) {
    width = image.width, height = image.height, max_value = image.max_value;
  }
  const float* row(int y, float*) const override { return image_.row(y); }

 private:
  const GreyImage& image_;
};

// The rows of the image in `path` (or in `bytes`), with read_image's
// messages; a binary map's rows may still refuse a sample above its maximum.
std::unique_ptr<GreyRows> open_image_rows(const std::string& path);
std::unique_ptr<GreyRows> open_image_rows_bytes(std::string bytes, const std::string& name);

}  // namespace pixchain
