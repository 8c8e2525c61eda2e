// The PGM reader, header and raster, on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/fatal.hpp"
#include "codec/pgm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!stream) return 0;  // fmemopen refuses an empty buffer
  try {
    pixchain::PgmInput input = pixchain::read_pgm_header(stream, "fuzz");
    pixchain::read_image_body(input);
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
