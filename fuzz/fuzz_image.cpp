// The image readers (PGM, PPM, PNG, JPEG, TIFF) on arbitrary bytes, and the
// edge detector on what they accept, when it is small: from the whole image
// and from its rows as they are read, which must agree. Built again as
// fuzz_jpeg and fuzz_tiff with PIX_FUZZ_SIGNATURE, the first bytes of that
// format, put before every input that lacks them, so that every run reaches
// that reader. The same bytes are then read as a stream, as from a pipe.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/fatal.hpp"
#include "detect/edges.hpp"
#include "codec/image_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef PIX_FUZZ_SIGNATURE
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::string_view signature(PIX_FUZZ_SIGNATURE, sizeof PIX_FUZZ_SIGNATURE - 1);
  if (input.compare(0, signature.size(), signature) != 0) input.insert(0, signature);
  const std::string_view bytes(input);
#else
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
#endif
  try {
    const pixchain::SampleImage image = pixchain::read_image_bytes(bytes, "fuzz");
    const pixchain::ImageInfo& info = image.info;
    if (image.bytes.size() != info.row_bytes() * static_cast<size_t>(info.height)) __builtin_trap();
    if (info.channels != 1 && info.channels != 3) __builtin_trap();
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    // The fast detector up to 128 x 128; the learned one, whose net costs
    // more, on the smallest images (its odd sizes and samples).
    for (const pixchain::EdgeDetector detector : {pixchain::EdgeDetector::fast, pixchain::EdgeDetector::learned}) {
      if (pixels > (detector == pixchain::EdgeDetector::fast ? 128u * 128u : 24u * 24u)) continue;
      const pixchain::EdgeOptions options = pixchain::EdgeOptions().set_detector(detector);
      const pixchain::CharImage map = pixchain::detect_edges(image, options);
      if (map.pixels.size() != static_cast<size_t>(map.width) * static_cast<size_t>(map.height)) __builtin_trap();
      // The rows read as the detector asks for them give the same map.
      pixchain::ReaderRows rows(pixchain::open_image_bytes(bytes, "fuzz"));
      if (pixchain::detect_edges(rows, options).pixels != map.pixels) __builtin_trap();
    }
  } catch (const pixchain::Fatal&) {
  }
  // As from a pipe: read as the reader asks for it.
  if (std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb")) {
    try {
      std::unique_ptr<pixchain::ImageReader> reader = pixchain::open_image_stream(pixchain::InputFile::adopt(stream), "fuzz");
      const pixchain::ImageInfo& info = reader->info();
      if (static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) <= 128 * 128) {
        std::vector<uint8_t> row(info.row_bytes());
        for (int y = 0; y < info.height; ++y) reader->read_row(row.data());
        reader->finish();
      }
    } catch (const pixchain::Fatal&) {
    }
  }
  return 0;
}
