// Raw image files: no header, only pixels, row 0 first.
//   raw 8-bit:  width x height bytes.
//   raw 16-bit: width x height pairs, low byte first (value = b0 + 256 b1).
//
// Readers fill an image the caller made with the same width and height.
// Messages (Fatal, all on standard output): "cant open %s\n",
// "ERROR: premature end of file - image too big?\n",
// "ERROR: extra characters in file - image too small?\n".
// `write_image` creates or replaces its file: "cant open %s\n" on standard
// output when it cannot, write_error(path) when a write or the close fails.
#pragma once

#include <string>

#include "image/image.hpp"
#include "pixchain/output.hpp"

// In a namespace of their own: the library's read_image reads photographs.
namespace pixchain::raw {

void read_image(CharImage& image, const std::string& path, int width, int height);
void read_image2(IntImage& image, const std::string& path, int width, int height);
void write_image(const CharImage& image, const std::string& path, int width, int height);
// The two parts of write_image, for a program with more outputs (see write_pgm).
OutputFile create_raw_output(const std::string& path);
void write_raw(const CharImage& image, ByteSink& out, int width, int height);

}  // namespace pixchain::raw
