/*
 * Finds the orientation in an EXIF segment and wraps a reader so that its rows come out as the
 * image is shown. The parser answers 1 for whatever it cannot use, and oriented returns the reader
 * untouched for that value. A left-right mirror is done within each row; the other orientations
 * decode the whole stored image at the first row asked for and then pick each shown pixel out of
 * it.
 */
#include "codec/orientation.hpp"

#include <algorithm>
#include <cstring>

#include "io/fatal.hpp"
#include "codec/source_bytes.hpp"

namespace pixchain {

namespace {

// Rows mirrored left-right as they come: nothing held beyond a row.
class MirroredReader final : public ImageReader {
 public:
  explicit MirroredReader(std::unique_ptr<ImageReader> reader) : reader_(std::move(reader)) { info_ = reader_->info(); }

  void read_row(uint8_t* out) override {
    reader_->read_row(out);
    const size_t pixel = static_cast<size_t>(info_.channels) * info_.sample_bytes();
    // Room for the largest pixel, three channels of 16 bits.
    uint8_t swap[6];
    // Swaps pairs from both ends inward: of 5 pixels, 0 with 4 and 1 with 3, while pixel 2 stays.
    for (size_t left = 0, right = static_cast<size_t>(info_.width) - 1; left < right; ++left, --right) {
      std::memcpy(swap, out + left * pixel, pixel);
      std::memcpy(out + left * pixel, out + right * pixel, pixel);
      std::memcpy(out + right * pixel, swap, pixel);
    }
  }
  void finish() override { reader_->finish(); }

 private:
  std::unique_ptr<ImageReader> reader_;
};

// The image read whole at the first row, then shown row by row: shown
// pixel (row r, column c) is stored pixel (row, column) below.
class TurnedReader final : public ImageReader {
 public:
  TurnedReader(std::unique_ptr<ImageReader> reader, int orientation, const std::string& name)
      : reader_(std::move(reader)), orientation_(orientation), name_(name) {
    // stored_ keeps the file's own shape, needed to address whole_; info_ becomes the shown shape,
    // its sides exchanged for orientations 5 to 8.
    info_ = reader_->info();
    stored_ = info_;
    if (transposed()) std::swap(info_.width, info_.height);
  }

  void read_row(uint8_t* out) override {
    if (next_row_ >= info_.height) bad_image(name_, "no row beyond the last");
    if (whole_.empty()) read_whole();
    const int r = next_row_++;
    const size_t pixel = static_cast<size_t>(info_.channels) * info_.sample_bytes();
    for (int c = 0; c < info_.width; ++c) {
      int row, column;
      // With the sides exchanged, info_.width is the stored height and info_.height the stored
      // width. For a stored 4 x 3 image of orientation 6, shown as 3 x 4, row 0 takes stored rows
      // 2, 1, 0 of column 0: the left column read upwards, a quarter turn clockwise.
      if (transposed()) {
        row = orientation_ == 6 || orientation_ == 7 ? info_.width - 1 - c : c;
        column = orientation_ == 7 || orientation_ == 8 ? info_.height - 1 - r : r;
      } else {
        row = orientation_ == 3 || orientation_ == 4 ? info_.height - 1 - r : r;
        column = orientation_ == 3 ? info_.width - 1 - c : c;
      }
      std::memcpy(out + static_cast<size_t>(c) * pixel,
          whole_.data() + static_cast<size_t>(row) * stored_.row_bytes() + static_cast<size_t>(column) * pixel, pixel);
    }
  }
  void finish() override { reader_->finish(); }

 private:
  bool transposed() const { return orientation_ >= 5; }

  void read_whole() {
    whole_.resize(stored_.row_bytes() * static_cast<size_t>(stored_.height));
    for (int y = 0; y < stored_.height; ++y) reader_->read_row(whole_.data() + static_cast<size_t>(y) * stored_.row_bytes());
  }

  std::unique_ptr<ImageReader> reader_;
  int orientation_;
  std::string name_;
  ImageInfo stored_;
  Pixels<uint8_t> whole_;
  int next_row_ = 0;
};

}  // namespace

int exif_orientation(std::string_view app1) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(app1.data());
  const size_t size = app1.size();
  constexpr size_t kTiff = 6;  // after "Exif\0\0"
  // The TIFF header takes 8 bytes: byte order, the number 42 and the first directory's offset.
  // With them present, the reads before the directory need no further check.
  if (size < kTiff + 8 || std::memcmp(bytes, "Exif\0\0", 6) != 0) return 1;
  const bool little = bytes[kTiff] == 'I' && bytes[kTiff + 1] == 'I';
  if (!little && !(bytes[kTiff] == 'M' && bytes[kTiff + 1] == 'M')) return 1;
  // Integers of the file's order, at offsets from the TIFF header, within it.
  const size_t tiff = size - kTiff;
  // Does no bounds check of its own: callers make sure that at + count stays within tiff.
  // Little-endian bytes are taken last first, so 12 01 gives 0x0112.
  const auto number = [&](uint64_t at, int count) -> uint64_t {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) {
      const unsigned b = bytes[kTiff + at + static_cast<uint64_t>(little ? count - 1 - i : i)];
      v = v << 8 | b;
    }
    return v;
  };
  if (number(2, 2) != 42) return 1;
  const uint64_t directory = number(4, 4);
  // Subtracts only after the comparison, so that the unsigned difference cannot wrap. The two
  // bytes are the entry count.
  if (directory > tiff || tiff - directory < 2) return 1;
  const uint64_t entries = number(directory, 2);
  for (uint64_t e = 0; e < entries; ++e) {
    // Entries are 12 bytes each after the 2-byte count: with the directory at 8, entry 1 starts at
    // 22 and must end by 34. A count larger than the segment holds ends the search at the first
    // entry that does not fit.
    const uint64_t entry = directory + 2 + 12 * e;
    if (entry + 12 > tiff) return 1;
    if (number(entry, 2) != 0x0112) continue;
    // SHORT, one value, in the first two bytes of the value field.
    if (number(entry + 2, 2) != 3 || number(entry + 4, 4) != 1) return 1;
    const uint64_t value = number(entry + 8, 2);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

std::unique_ptr<ImageReader> oriented(std::unique_ptr<ImageReader> reader, int orientation, const std::string& name, uint64_t memory) {
  if (orientation < 2 || orientation > 8) return reader;
  if (orientation == 2) return std::make_unique<MirroredReader>(std::move(reader));
  const ImageInfo& info = reader->info();
  // The room is checked here, before the wrapper exists, though the memory is only taken at its
  // first read_row.
  check_room(uint64_t{info.row_bytes()} * static_cast<uint64_t>(info.height), name, info.width, info.height, memory);
  return std::make_unique<TurnedReader>(std::move(reader), orientation, name);
}

}  // namespace pixchain
