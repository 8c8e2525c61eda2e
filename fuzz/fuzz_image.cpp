// The image readers (PGM, PPM, PNG) on arbitrary bytes, and the edge
// detector on what they accept, when it is small: from the whole image and
// from its rows as they are read, which must agree.
#include <cstdint>
#include <string>
#include <string_view>

#include "image/fatal.hpp"
#include "picture/edges.hpp"
#include "picture/image_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    pixchain::GreyImage image = pixchain::read_image_bytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) __builtin_trap();
    if (image.pixels.size() <= 128 * 128) {
      const pixchain::CharImage map = pixchain::detect_edges(image);
      if (map.pixels.size() != static_cast<size_t>(map.width) * static_cast<size_t>(map.height)) __builtin_trap();
      // The rows read as the detector asks for them give the same map.
      const auto rows = pixchain::open_image_rows_bytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
      if (pixchain::detect_edges(*rows).pixels != map.pixels) __builtin_trap();
    }
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
