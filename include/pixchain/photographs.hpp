// Photographs: read them whatever their format, and make their edge maps.
//
//   pixchain::SampleImage photo = pixchain::read_image("photo.jpg");
//   pixchain::CharImage map = pixchain::detect_edges(photo);   // as pixedge
//   pixchain::Threshold job = pixchain::threshold(pixchain::EdgeMapView::of(map),
//                                                 {.decision = pixchain::photograph_decision()});
//
// read_image tells the format by the file's first bytes: PGM and PPM (P2,
// P3, P5, P6; maximum value 1 to 65535), PNG (every colour type and depth,
// interlaced or not), JPEG (baseline and progressive, grey and colour; CMYK
// refused) and TIFF (one page of 8 or 16-bit grey or RGB, strips or tiles),
// upright as a JPEG's EXIF orientation or a TIFF's Orientation tag says.
// The image holds the samples as the file has them: one channel (grey) or
// three (R, G, B), 8 or 16 bits (host order); alpha is dropped, a palette
// expanded, grey of 1, 2 or 4 bits scaled to 8 bits; with the format's
// largest sample, so that the detector scales it as the file means it.
//
// detect_edges gives each edge pixel 1 + floor(254 x the probability that a
// person would draw a boundary there), 1 to 255 (see pixedge(1)); its map is byte for
// byte pixedge's on the same file, whether from the image read whole or
// from the file a row at a time (detect_edges_in_file, which holds only
// rings of rows beside the map).
//
// Failures throw Fatal: bad_input ("NAME: what\n") for a file that is no
// image of these formats, is cut short or lies about its size; io ("cannot
// open NAME\n"); out_of_memory ("NAME: image too large for the memory at
// hand (W x H pixels)\n") before an image the process cannot have is
// allocated; usage for options that are no positive numbers, and for a
// SampleImage whose info its bytes do not hold (its size, 1 or 3 channels,
// 8 or 16 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pixchain/decision.hpp"
#include "pixchain/export.hpp"
#include "pixchain/image.hpp"

namespace pixchain {

struct ImageInfo {
  int width = 0;
  int height = 0;
  int channels = 1;         // 1: grey; 3: R, G, B
  int depth = 8;            // bits of a sample in a row: 8 or 16
  float max_value = 255;    // the format's largest sample (a PNM's maximum value)

  size_t sample_bytes() const { return depth == 16 ? 2 : 1; }
  size_t row_bytes() const { return static_cast<size_t>(width) * static_cast<size_t>(channels) * sample_bytes(); }
};

struct SampleImage {
  ImageInfo info;
  Pixels<uint8_t> bytes;  // info.row_bytes() a row, row 0 first

  const uint8_t* row(int y) const { return bytes.data() + static_cast<size_t>(y) * info.row_bytes(); }
};

PIXCHAIN_API SampleImage read_image(const std::string& path);
// The same from bytes in memory; `name` stands for the path in messages.
PIXCHAIN_API SampleImage read_image_bytes(std::string_view bytes, const std::string& name);

// The largest sigma: its kernel spans 600 pixels, far beyond any edge
// worth linking (and a sigma beyond the image smooths it flat).
inline constexpr float kMaxSigma = 100.0f;

// The learned detector (a convolutional network, the default) or the fast
// one (contrast and texture features weighed by a small model, 5 to 10
// times quicker, the maps it always gave).
enum class EdgeDetector { learned, fast };

struct EdgeOptions {
  float sigma = 2.0f;         // fast: of the orientation's smoothing, in pixels: above 0, at most kMaxSigma
  float noise_factor = 2.0f;  // fast: the floor, in noise strengths (the learned detector takes neither)
  EdgeDetector detector = EdgeDetector::learned;
};

struct EdgeReport {
  double noise_sigma = 0;     // the noise level estimated, in lightness (0 to 100)
  double noise_gradient = 0;  // the strength noise alone gives
  double floor = 0;           // noise_factor x noise_gradient
  int64_t edge_pixels = 0;
};

PIXCHAIN_API CharImage detect_edges(const SampleImage& image, const EdgeOptions& options = {}, EdgeReport* report = nullptr);
PIXCHAIN_API CharImage detect_edges_in_file(const std::string& path, const EdgeOptions& options = {}, EdgeReport* report = nullptr);

// The decision pixthresh -e takes for each detector's maps, chosen on the
// train split of the Berkeley boundary data set: learned -D 44 10 -F 1 (on
// its maps, whose values start at 44), fast -D 30 75 -F 1.
inline Decision photograph_decision(EdgeDetector detector = EdgeDetector::learned) {
  return detector == EdgeDetector::fast ? Decision::significance(30.0f, 75.0f, 1.0f) : Decision::significance(44.0f, 10.0f, 1.0f);
}

}  // namespace pixchain
