// pixdraw's pixel-list reader and drawing on arbitrary bytes.
#include <cstdint>
#include <string>

#include "io/fatal.hpp"
#include "image/image.hpp"
#include "draw/draw.hpp"

// Feeds the input to the pixel-list reader twice, drawing on one canvas without and then with
// magnitudes; a Fatal from the first reading skips the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    pixchain::CharImage canvas = pixchain::malloc_char_image(64, 64);
    pixchain::ListDrawer plain("fuzz", 1.0f, nullptr, canvas);
    pixchain::read_pixel_lists(text, "fuzz", plain);
    // The view points into this copy, so its magnitudes stay fixed while the second drawer changes
    // canvas.
    const pixchain::CharImage copy = canvas;
    const pixchain::EdgeMapView magnitudes = pixchain::EdgeMapView::of(copy);
    pixchain::ListDrawer over("fuzz", 0.37f, &magnitudes, canvas);
    pixchain::read_pixel_lists(text, "fuzz", over);
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
