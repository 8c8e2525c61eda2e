// The whole pixchain run on a small fuzzed map with fuzzed settings: the
// first bytes choose the mode, -c, -f, the aspect ratio and the decision
// numbers (any float: NaN, infinities, huge values), the rest is the map.
#include <cstdint>
#include <cstring>

#include "image/fatal.hpp"
#include "image/image.hpp"
#include "pixchain/decision.hpp"
#include "chain/run.hpp"
#include "chain/settings.hpp"

namespace {

float take_float(const uint8_t*& data, size_t& size) {
  float value = 0;
  if (size >= 4) {
    std::memcpy(&value, data, 4);
    data += 4;
    size -= 4;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  pixchain::Settings settings;
  settings.mode = static_cast<pixchain::Mode>(data[0] % 4);
  settings.closed_only = data[0] & 4;
  settings.floating_point = data[0] & 8;
  const bool plain_aspect = data[0] & 16;
  const int width = data[1] % 40, height = data[2] % 40;
  data += 3;
  size -= 3;
  if (!plain_aspect) settings.aspect_ratio = take_float(data, size);
  settings.fact = take_float(data, size);
  settings.xx1 = take_float(data, size);
  settings.yy1 = take_float(data, size);
  settings.xx2 = take_float(data, size);
  settings.yy2 = take_float(data, size);
  settings.slope = pixchain::decision_slope(settings.xx1, settings.yy1, settings.xx2, settings.yy2);
  settings.intercept = settings.yy1;
  settings.med_mag = settings.xx2;
  settings.dev = settings.yy2;
  settings.file_out = "/dev/null";

  pixchain::CharImage image = pixchain::malloc_char_image(width, height);
  for (size_t i = 0; i < image.pixels.size() && i < size; ++i) image.pixels[i] = data[i];
  try {
    pixchain::link_and_save_image(image, settings);
  } catch (const pixchain::Fatal&) {
  }
  for (uint8_t v : image.pixels)
    if (v != 0) __builtin_trap();  // the closed pass must leave the map empty
  return 0;
}
