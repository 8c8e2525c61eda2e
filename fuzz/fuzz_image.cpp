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
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const pixchain::SampleImage image = pixchain::read_image_bytes(bytes, "fuzz");
    const pixchain::ImageInfo& info = image.info;
    if (image.bytes.size() != info.row_bytes() * static_cast<size_t>(info.height)) __builtin_trap();
    if (info.channels != 1 && info.channels != 3) __builtin_trap();
    if (static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) <= 128 * 128) {
      const pixchain::CharImage map = pixchain::detect_edges(image);
      if (map.pixels.size() != static_cast<size_t>(map.width) * static_cast<size_t>(map.height)) __builtin_trap();
      // The rows read as the detector asks for them give the same map.
      pixchain::ReaderRows rows(pixchain::open_image_bytes(bytes, "fuzz"));
      if (pixchain::detect_edges(rows).pixels != map.pixels) __builtin_trap();
    }
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
