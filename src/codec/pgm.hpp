// The PGM reader in its two steps, as the run sequence calls them (the
// whole reader and the writer are public: pixchain/pgm.hpp).
#pragma once

#include <cstdio>
#include <string>

#include "io/file.hpp"
#include "image/image.hpp"
#include "io/mapped.hpp"
#include "pixchain/pgm.hpp"

namespace pixchain {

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

// An edge map for a reader that only reads it: the raster of a regular file
// mapped where it lies, any other input's read into memory.
struct EdgeMapInput {
  int width = 0;
  int height = 0;
  CharImage image;                    // when read
  std::optional<MappedBytes> mapped;  // when mapped

  EdgeMapView view() const { return mapped ? EdgeMapView{mapped->data(), width, height, width} : EdgeMapView::of(image); }
  // Throws Fatal (bad_input, standard error) "input file shrank while it
  // was read\n" when the mapped file lost part of the raster: what the
  // view gave is then not the file's. Called when the map is read for the
  // last time, before any output takes its name.
  void check_whole() const;
};

// read_pgm's checks, messages and their order, for such a reader. With
// threads to read a large map, its pages are left for them to touch first
// (see MappedBytes::map).
EdgeMapInput load_pgm(const std::string& path, int threads = 1);

// Creates or replaces `path` with the image as PGM. "cant open %s\n" on
// standard error when it cannot be created; write_error(path) when a write
// or the close fails. A program with more outputs uses the two parts:
// create_pgm_output, then write_pgm into it, finish, and commit with the rest.
void write_pgm(const CharImage& image, const std::string& path, int width, int height);
OutputFile create_pgm_output(const std::string& path);
void write_pgm(const CharImage& image, ByteSink& out, int width, int height);
// The header alone, for a writer that makes the raster row by row.
void write_pgm_header(ByteSink& out, int width, int height);

}  // namespace pixchain
