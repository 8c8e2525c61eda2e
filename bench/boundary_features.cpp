// boundary_features: what the boundary model learns from, for one photograph.
//
//   boundary_features PHOTO OUT [HUMAN...]
//
// Runs pixedge's detector on PHOTO and writes to OUT every pixel that
// survives its suppression, as little-endian binary records:
//   int32 x, int32 y, float32 strength, float32 label, float32 features[34]
// the label being the share of the HUMAN maps (1-bit PNG) that have a
// boundary within 2 pixels of it; then a trailer of float64 noise strength
// (the floor's unit: the floor is noise_factor times it).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/fatal.hpp"
#include "detect/edges.hpp"
#include "codec/image_file.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: boundary_features PHOTO OUT [HUMAN...]\n");
    return 255;
  }
  try {
    std::vector<pixchain::SampleImage> humans;
    for (int i = 3; i < argc; ++i) humans.push_back(pixchain::read_image(argv[i]));
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
      std::fprintf(stderr, "boundary_features: cannot create %s\n", argv[2]);
      return 255;
    }
    const auto near = [&](const pixchain::SampleImage& human, int x, int y) {
      const pixchain::ImageInfo& info = human.info;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (dx * dx + dy * dy > 4 || nx < 0 || ny < 0 || nx >= info.width || ny >= info.height) continue;
          if (human.row(ny)[static_cast<size_t>(nx) * static_cast<size_t>(info.channels) * info.sample_bytes()] != 0) return true;
        }
      return false;
    };
    pixchain::ReaderRows rows(pixchain::open_image(argv[1]));
    pixchain::EdgeReport report;
    pixchain::detect_edges(rows, pixchain::EdgeOptions().set_detector(pixchain::EdgeDetector::fast), &report,
        [&](const pixchain::BoundaryCandidate& c) {
          float label = 0;
          for (const pixchain::SampleImage& human : humans) label += near(human, c.x, c.y) ? 1.0f : 0.0f;
          if (!humans.empty()) label /= static_cast<float>(humans.size());
          const int32_t place[2] = {c.x, c.y};
          std::fwrite(place, sizeof place, 1, out);
          std::fwrite(&c.strength, sizeof c.strength, 1, out);
          std::fwrite(&label, sizeof label, 1, out);
          std::fwrite(c.features.data(), sizeof(float), c.features.size(), out);
        });
    std::fwrite(&report.noise_gradient, sizeof report.noise_gradient, 1, out);
    if (std::fclose(out) != 0) {
      std::fprintf(stderr, "boundary_features: write error on %s\n", argv[2]);
      return 255;
    }
  } catch (const pixchain::Fatal& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 255;
  }
  return 0;
}
