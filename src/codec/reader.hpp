// Images read a row at a time, top to bottom, whatever the format.
//
// The format is told by the file's first bytes, not its name: PGM and PPM
// (P2, P3, P5, P6; maximum value 1 to 65535) and PNG (grey, grey with
// alpha, RGB, RGBA, palette; 1 to 16 bits; interlaced or not). Bytes that
// start no known format are refused at once, before the rest is read.
//
// A JPEG's EXIF orientation and a TIFF's Orientation tag are applied: the
// rows come as the image is shown, upright. Mirrored left-right, they still
// stream; turned or mirrored top-bottom, the image is read whole first.
//
// A row holds the samples as the file has them: one channel (grey) or three
// (R, G, B), 8 or 16 bits (host order); alpha is dropped, a palette is
// expanded to RGB, grey of 1, 2 or 4 bits is scaled to 8 bits. Nothing is
// allocated beyond what the file can hold: a header is checked against the
// bytes that follow it (for PNG, against what its compressed data can
// expand to) before any row is read. A regular file is mapped and its pages
// let go as the rows pass, so that reading costs a few rows of memory (an
// interlaced PNG, whose rows come in seven passes, is decoded whole first);
// any other input (a pipe) is read as the reader asks for it, after its
// first bytes were checked, and let go behind it, so that what is held is
// bounded by the image, never by the stream (TIFF, which seeks, keeps what
// it has read, within the memory at hand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/file.hpp"
#include "pixchain/photographs.hpp"

namespace pixchain {

class ImageReader {
 public:
  virtual ~ImageReader() = default;
  const ImageInfo& info() const { return info_; }
  // The next row into `out` (info().row_bytes() bytes). Throws Fatal
  // (bad_input) "NAME: what\n" when the file cannot give it.
  virtual void read_row(uint8_t* out) = 0;
  // After the last row: what follows the image is checked (a file cut
  // there is cut), and a mapped file that shrank while it was read is
  // refused ("NAME: input file shrank while it was read\n").
  virtual void finish() = 0;
  // The orientation the file records (codec/orientation.hpp), which
  // open_image applies: its readers give the rows as they are shown.
  int orientation() const { return orientation_; }

 protected:
  ImageInfo info_;
  int orientation_ = 1;
};

// Throws Fatal (bad_input, standard error) "NAME: what\n" for a file that is
// no image of these formats, is cut short or lies about its size, (io)
// "cannot open NAME\n" when it cannot be read, and check_room's message for
// an image whose map (a byte a pixel) the process cannot have.
std::unique_ptr<ImageReader> open_image(const std::string& path);
// The same from a stream (a pipe, a device), read as the reader asks for it.
std::unique_ptr<ImageReader> open_image_stream(InputFile stream, const std::string& name);
// The same over bytes in memory, which must outlive the reader; `memory`
// stands for memory_at_hand() (a smaller one for the tests).
std::unique_ptr<ImageReader> open_image_bytes(std::string_view bytes, const std::string& name);
std::unique_ptr<ImageReader> open_image_bytes(std::string_view bytes, const std::string& name, uint64_t memory);

// What this process may hold: the machine's memory, within its limits.
uint64_t memory_at_hand();

// What the first bytes of a file say it is, for a message: "a JPEG
// photograph", "a PNG image", "a TIFF image", "a PPM image"; "" for a PGM
// or bytes that start no known format.
std::string image_kind(std::string_view start);

// Refuses, before allocating, `bytes` for a width x height image that the
// process cannot have: beyond `memory`, by default the machine's memory
// within the process's limits. Fatal (out_of_memory, standard error)
// "NAME: image too large for the memory at hand (W x H pixels)\n", without
// "NAME: " when `name` is empty.
void check_room(uint64_t bytes, const std::string& name, int width, int height, uint64_t memory = memory_at_hand());

}  // namespace pixchain
