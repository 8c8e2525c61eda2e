// The decision drawn on its map, as a PNG image: the kept lists in blue, the
// dropped ones in orange (Okabe and Ito's colour-blind-safe pair), every
// other edge pixel of the map (removed by preparation, or left out by -c) in
// grey, on white. Four colours, so two bits a pixel: a 16384 x 16384 map
// stays a small file that any viewer opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "pixchain/image.hpp"
#include "pixchain/output.hpp"
#include "pixchain/threshold.hpp"

namespace pixchain {

enum OverlayLabel : uint8_t { kBackground = 0, kOtherEdge = 1, kDropped = 2, kKept = 3 };

// The labels packed as the PNG holds them: two bits a pixel, the first
// pixel of a row in the top bits of the row's first byte; a quarter of the
// map's size.
struct LabelPlane {
  int width = 0;
  int height = 0;
  size_t row_bytes = 0;
  std::vector<uint8_t> bytes;

  OverlayLabel at(int x, int y) const {
    return static_cast<OverlayLabel>(bytes[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x / 4)] >> (6 - 2 * (x % 4)) & 3);
  }
};

// Every set pixel of `map` (the edge map as it was read) an other edge
// pixel, then the chains of `job` kept or dropped; in bands of rows on up
// to `threads` threads.
LabelPlane label_overlay(const Threshold& job, const EdgeMapView& map, int threads = 1);

// The labels as an indexed PNG (an empty map as one white pixel), its image
// data deflated in strips of a fixed number of rows that may be made at
// once, in any order: the file is the same however they were made.
// deflate() throws Fatal (io) when zlib fails; write() what `out` throws.
class OverlayPng {
 public:
  // For labels of this size, which need not be made yet.
  OverlayPng(int width, int height);
  int strip_count() const;
  void deflate(const LabelPlane& labels, int strip);
  // Once every strip is made.
  void write(ByteSink& out);

  struct Strip {
    std::string deflated;
    unsigned long adler = 1;
    size_t raw_size = 0;
  };

 private:
  LabelPlane single_;  // the empty map's one pixel
  int width_ = 0, height_ = 0, rows_ = 1;
  std::vector<Strip> strips_;
};

// The same in one call, on up to `threads` threads.
void write_overlay_png(const LabelPlane& labels, ByteSink& out, int threads = 1);

// The map of the kept chains as PGM: the pixels labelled kept with their
// value in `map`, the rest 0 (as kept_map() draws it), row by row.
void write_kept_pgm(const LabelPlane& labels, const EdgeMapView& map, ByteSink& out);

}  // namespace pixchain
