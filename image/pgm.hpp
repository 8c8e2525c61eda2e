// Binary PGM ("P5", depth 255) input and output.
//
// Input accepts two header layouts:
//   one line:    P5 <width> <height> <depth>\n<raster>
//   multi-line:  P5 ...\n  {#comment\n}  [other lines]  <width> <height> ...\n
//                <depth> <one character> <raster>
// Header lines are read in pieces of at most 254 characters. The raster is
// width x height bytes, row 0 first, and nothing may follow it.
//
// Messages (each throws Fatal; stream in brackets):
//   "cant open %s\n" [out], "ERROR: image is not correct PGM format\n" [err],
//   "ERROR: end of file in PGM header\n" [err],
//   "ERROR: depth = %d; (instead of 255)\n" [err],
//   "ERROR: premature end of file - image too big?\n" [out],
//   "ERROR: extra characters in file - image too small?\n" [out],
//   and the "char" allocation message [out] for a negative size.
//
// Output (`write_pgm`) writes "P5\n#created by Orlimax\n%d %d\n255\n" and the
// raster: the multi-line layout, which the reader reads back unchanged.
#pragma once

#include <cstdio>
#include <string>

#include "image/file.hpp"
#include "image/image.hpp"

namespace pix {

// An open PGM stream standing at the first byte of its raster.
struct PgmInput {
  InputFile file;
  std::string path;
  int width = 0;
  int height = 0;
};

// Opens `path` and reads its header.
PgmInput read_pgm_header(const std::string& path);
// The same on a stream that is already open (the fuzzer's memory streams);
// takes ownership of `stream`.
PgmInput read_pgm_header(std::FILE* stream, const std::string& path);

// Reads the raster and checks that nothing follows it, then closes the
// stream. A regular file too short for its header is refused before any
// memory is allocated; a pipe's raster grows as its bytes arrive, so a
// lying header never costs memory beyond what the input holds.
CharImage read_image_body(PgmInput& input);

// read_pgm_header, then read_image_body.
CharImage read_pgm(const std::string& path);

// Creates or replaces `path` with the image as PGM. "cant open %s\n" on
// standard error when it cannot be created; write_error(path) when a write
// or the close fails.
void write_pgm(const CharImage& image, const std::string& path, int width, int height);
// The same bytes into a file the caller created; the caller closes it.
void write_pgm(const CharImage& image, OutputFile& out);

}  // namespace pix
