// Images read a row at a time, top to bottom, whatever the format.
//
// The format is told by the file's first bytes, not its name: PGM and PPM
// (P2, P3, P5, P6; maximum value 1 to 65535) and PNG (grey, grey with
// alpha, RGB, RGBA, palette; 1 to 16 bits; interlaced or not). Bytes that
// start no known format are refused at once, before the rest is read.
//
// A row holds the samples as the file has them: one channel (grey) or three
// (R, G, B), 8 or 16 bits (host order); alpha is dropped, a palette is
// expanded to RGB, grey of 1, 2 or 4 bits is scaled to 8 bits. Nothing is
// allocated beyond what the file can hold: a header is checked against the
// bytes that follow it (for PNG, against what its compressed data can
// expand to) before any row is read. A regular file is mapped and its pages
// let go as the rows pass, so that reading costs a few rows of memory (an
// interlaced PNG, whose rows come in seven passes, is decoded whole first);
// any other input is read into memory after its first bytes were checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

 protected:
  ImageInfo info_;
};

// Throws Fatal (bad_input, standard error) "NAME: what\n" for a file that is
// no image of these formats, is cut short or lies about its size, (io)
// "cannot open NAME\n" when it cannot be read, and check_room's message for
// an image whose map (a byte a pixel) the process cannot have.
std::unique_ptr<ImageReader> open_image(const std::string& path);
// The same over bytes in memory, which must outlive the reader.
std::unique_ptr<ImageReader> open_image_bytes(std::string_view bytes, const std::string& name);

// What the first bytes of a file say it is, for a message: "a JPEG
// photograph", "a PNG image", "a TIFF image", "a PPM image"; "" for a PGM
// or bytes that start no known format.
std::string image_kind(std::string_view start);

// Refuses, before allocating, `bytes` for a width x height image that the
// process cannot have: beyond the machine's memory or the process's limits.
// Fatal (out_of_memory, standard error) "NAME: image too large for the
// memory at hand (W x H pixels)\n", without "NAME: " when `name` is empty.
void check_room(uint64_t bytes, const std::string& name, int width, int height);

}  // namespace pixchain
