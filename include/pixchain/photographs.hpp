// Photographs: read them whatever their format, and make their edge maps.
//
//   pixchain::SampleImage photo = pixchain::read_image("photo.jpg");
//   pixchain::CharImage map = pixchain::detect_edges(photo);   // as pixedge
//   pixchain::Threshold job = pixchain::threshold(pixchain::EdgeMapView::of(map),
//                                                 pixchain::ThresholdOptions().set_decision(pixchain::photograph_decision()));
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
// allocated; usage for options that EdgeOptions::check() refuses, and for a
// SampleImage whose info its bytes do not hold (its size, 1 or 3 channels,
// 8 or 16 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pixchain/decision.hpp"
#include "pixchain/export.hpp"
#include "pixchain/image.hpp"
#include "pixchain/options.hpp"

namespace pixchain {

struct ImageInfo {
  int width = 0;
  int height = 0;
  int channels = 1;       // 1: grey; 3: R, G, B
  int depth = 8;          // bits of a sample in a row: 8 or 16
  float max_value = 255;  // the format's largest sample (a PNM's maximum value)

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

// Set by name, read by name; its fields live in the library, so that one
// more does not change the ABI (README, "As a library").
class PIXCHAIN_API EdgeOptions {
 public:
  EdgeOptions();
  EdgeOptions(const EdgeOptions& other);
  EdgeOptions& operator=(const EdgeOptions& other);
  ~EdgeOptions();

  EdgeOptions& set_detector(EdgeDetector detector);  // default: learned
  // fast: the orientation's smoothing, in pixels: above 0, at most kMaxSigma (default: 2)
  EdgeOptions& set_sigma(float sigma);
  // fast: the floor, in noise strengths: above 0 (default: 2)
  EdgeOptions& set_noise_factor(float noise_factor);

  EdgeDetector detector() const;
  float sigma() const;
  float noise_factor() const;

  // The first problem, or nothing: a value out of its range (bad_value)
  // before a sigma or noise factor set for the learned detector, which
  // takes neither (not_taken). detect_edges refuses what this refuses.
  std::optional<OptionProblem> check() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct EdgeReport {
  double noise_sigma = 0;     // the noise level estimated, in lightness (0 to 100)
  double noise_gradient = 0;  // the strength noise alone gives
  double floor = 0;           // noise_factor x noise_gradient
  int64_t edge_pixels = 0;
};

// `threads` as pixedge -t: the map is the same for every count.
PIXCHAIN_API CharImage detect_edges(const SampleImage& image, const EdgeOptions& options = {}, EdgeReport* report = nullptr, int threads = 1);
PIXCHAIN_API CharImage detect_edges_in_file(const std::string& path, const EdgeOptions& options = {}, EdgeReport* report = nullptr, int threads = 1);

// Rows of samples, top to bottom, each width x channels values with the
// channels of a pixel side by side, from any source (a file as it is
// decoded, an image held whole, a caller's buffer): what detect_edges
// reads, each row once. A source sets info_ and gives next() at least.
class PIXCHAIN_API SampleRows {
 public:
  // Defined in the library, so that its vtable is the library's in every build.
  virtual ~SampleRows();
  const ImageInfo& info() const { return info_; }
  // The next row into `out`. Throws Fatal when the source cannot give it.
  virtual void next(float* out) = 0;
  // Or the next row's samples as integers (8 or 16 bits, as info().depth
  // says), where the source has them: nullptr when it has floats only.
  virtual const uint8_t* next_integers() { return nullptr; }
  // After the last row (see ImageReader::finish).
  virtual void finish() {}
  // Whether next_integers() gives every row.
  virtual bool gives_integers() const { return false; }
  // The whole image, when the source holds it in memory.
  virtual const SampleImage* whole() const { return nullptr; }

 protected:
  ImageInfo info_;
};

// The map of the rows `image` gives, read once, top to bottom (then its
// finish()); throws what `image` throws for a row it cannot give.
PIXCHAIN_API CharImage detect_edges(SampleRows& image, const EdgeOptions& options, EdgeReport* report, int threads);

// The decision pixthresh -e takes for each detector's maps, chosen on the
// train split of the Berkeley boundary data set: learned -D 44 10 -F 1 (on
// its maps, whose values start at 44), fast -D 30 75 -F 1.
inline Decision photograph_decision(EdgeDetector detector = EdgeDetector::learned) {
  return detector == EdgeDetector::fast ? Decision::significance(30.0f, 75.0f, 1.0f) : Decision::significance(44.0f, 10.0f, 1.0f);
}

}  // namespace pixchain
