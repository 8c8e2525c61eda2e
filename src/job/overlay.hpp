// The decision drawn on its map, as a PNG image: the kept lists in blue, the
// dropped ones in orange (Okabe and Ito's colour-blind-safe pair), every
// other edge pixel of the map (removed by preparation, or left out by -c) in
// grey, on white. Four colours, so two bits a pixel: a 16384 x 16384 map
// stays a small file that any viewer opens. Over a photograph (pixthresh
// -e), the same on a dimmed grey copy of it, in four bits a pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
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
  Pixels<uint8_t> bytes;

  OverlayLabel at(int x, int y) const {
    return static_cast<OverlayLabel>(bytes[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x / 4)] >> (6 - 2 * (x % 4)) & 3);
  }
};

// Every set pixel of `map` (the edge map as it was read) an other edge
// pixel, then the chains of `job` kept or dropped; in bands of rows on up
// to `threads` threads.
LabelPlane label_overlay(const Threshold& job, const EdgeMapView& map, int threads = 1);

// How the curves are drawn for a person to look at: each labelled pixel a
// square `width` pixels on a side (where squares meet, kept over dropped
// over other edge pixels), the dropped lists left out when `kept_only`.
struct DrawOptions {
  int width = 1;
  bool kept_only = false;
  bool plain() const { return width <= 1 && !kept_only; }
};

// The width that keeps the curves visible when the overlay is shown 1000
// pixels wide: max(1, round(longer side / 1000)).
int default_curve_width(int width, int height);

// Rows [first, end) of the labels as drawn, packed as the plane packs
// them, `stride` bytes apart in `to`. Made a band of rows at a time from
// the labels around them, so that the drawn overlay is never held whole.
void draw_rows(const LabelPlane& labels, const DrawOptions& options, int first, int end, uint8_t* to, size_t stride);

// An image of palette indices, packed as a PNG holds them: `depth` bits a
// pixel (2, 4 or 8), the first pixel of a row in the top bits of its first
// byte; with its palette.
struct IndexedRows {
  int width = 0, height = 0, depth = 2;
  size_t row_bytes = 0;
  const uint8_t* bytes = nullptr;
  std::vector<std::array<uint8_t, 3>> palette;
  // When set, the rows are made by it on demand (from the labels, drawn)
  // instead of read from `bytes`.
  std::function<void(int first, int end, uint8_t* to, size_t stride)> make_rows;

  // Rows [first, end), `stride` bytes apart in `to`.
  void copy_rows(int first, int end, uint8_t* to, size_t stride) const;

  // The labels in their four colours, on white, drawn as `drawing` says
  // (`labels` must outlive the rows).
  static IndexedRows of(const LabelPlane& labels, const DrawOptions& drawing = {});
};

// The decision drawn over a photograph: the photograph as a pale grey copy
// (its lightness, from 0 to 251 in `lightness`, in twelve greys from 150 to
// 255, pale so that the curves stand out, dithered so that smooth areas
// show no bands: dithered_grey()), other edge pixels dark grey, the dropped
// lists orange and the kept ones blue. Four bits a pixel.
struct PhotoOverlay {
  static constexpr int kGreys = 12;
  std::vector<uint8_t> bytes;
  IndexedRows rows;
};
PhotoOverlay photo_overlay(const LabelPlane& labels, const DrawOptions& drawing, const CharImage& lightness, int threads = 1);

// The grey level (0 .. kGreys - 1) of a lightness (0 .. 251) at a pixel
// whose threshold in the dither matrix is `rank` (0 .. 15): the level below
// the lightness or the one above it, the one above for a share of the
// ranks as large as the lightness is near it.
constexpr int dithered_grey(int lightness, int rank) {
  constexpr int kSteps = PhotoOverlay::kGreys - 1, kTop = 251;
  return std::min(kSteps, (32 * lightness * kSteps + kTop * (2 * rank + 1)) / (32 * kTop));
}

// An indexed image as a PNG (an empty one as one pixel of its first
// colour), its image data deflated in strips of a fixed number of rows
// that may be made at once, in any order: the file is the same however
// they were made. deflate() throws Fatal (io) when zlib fails; write()
// what `out` throws.
class OverlayPng {
 public:
  // For `image`, whose rows need not be made yet (it is read in deflate()).
  explicit OverlayPng(const IndexedRows& image);
  OverlayPng(const OverlayPng&) = delete;  // may point at its own pixel
  OverlayPng& operator=(const OverlayPng&) = delete;
  int strip_count() const;
  void deflate(int strip);
  // Once every strip is made.
  void write(ByteSink& out);

  struct Strip {
    std::string deflated;
    unsigned long adler = 1;
    size_t raw_size = 0;
  };

 private:
  IndexedRows image_;
  uint8_t single_ = 0;  // an empty image's one pixel
  int rows_ = 1;
  std::vector<Strip> strips_;
};

// The labels' PNG in one call, on up to `threads` threads.
void write_overlay_png(const LabelPlane& labels, ByteSink& out, int threads = 1);

// The map of the kept chains as PGM: the pixels labelled kept with their
// value in `map`, the rest 0 (as kept_map() draws it), row by row.
void write_kept_pgm(const LabelPlane& labels, const EdgeMapView& map, ByteSink& out);

}  // namespace pixchain
