// Whole images, and the rows the edge detector reads, from the readers of
// codec/reader.hpp.
//
// A SampleImage holds an image as its file has it: rows of one or three
// channels, 8 or 16 bits a sample, and the format's largest sample. The
// detector reads rows of float samples, top to bottom, through SampleRows:
// from a file as it is decoded (ReaderRows), from a whole image (ImageRows),
// or from any caller's buffer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pixchain/image.hpp"
#include "codec/reader.hpp"

namespace pixchain {

// SampleImage, read_image and read_image_bytes: pixchain/photographs.hpp.
// SampleRows: pixchain/photographs.hpp.

class ReaderRows final : public SampleRows {
 public:
  explicit ReaderRows(std::unique_ptr<ImageReader> reader);
  void next(float* out) override;
  const uint8_t* next_integers() override;
  bool gives_integers() const override { return true; }
  void finish() override { reader_->finish(); }

 private:
  std::unique_ptr<ImageReader> reader_;
  Pixels<uint8_t> row_;
};

class ImageRows final : public SampleRows {
 public:
  // Throws Fatal (usage) for an image whose info its bytes do not hold.
  explicit ImageRows(const SampleImage& image);
  void next(float* out) override;
  const uint8_t* next_integers() override;
  bool gives_integers() const override { return true; }
  const SampleImage* whole() const override { return &image_; }

 private:
  const SampleImage& image_;
  int next_row_ = 0;
};

// A row of native samples as floats.
void samples_to_floats(const uint8_t* row, const ImageInfo& info, float* out);

}  // namespace pixchain
