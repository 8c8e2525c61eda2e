// The whole pixchain run on a fuzzed map of up to 512 x 512 with fuzzed
// settings: the first bytes choose the mode, -c, -f, the size, the aspect
// ratio and the decision numbers (any float: NaN, infinities, huge values),
// the rest is the map.
#include <cstdint>

#include "chain/run.hpp"
#include "chain/settings.hpp"
#include "fuzz/input.hpp"
#include "image/fatal.hpp"
#include "pixchain/decision.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  pixchain::Settings settings;
  settings.mode = static_cast<pixchain::Mode>(flags % 4);
  settings.closed_only = flags & 4;
  settings.floating_point = flags & 8;
  const int width = input.size_up_to(512), height = input.size_up_to(512);
  if (!(flags & 16)) settings.aspect_ratio = input.number();
  settings.fact = input.number();
  settings.xx1 = input.number();
  settings.yy1 = input.number();
  settings.xx2 = input.number();
  settings.yy2 = input.number();
  settings.slope = pixchain::decision_slope(settings.xx1, settings.yy1, settings.xx2, settings.yy2);
  settings.intercept = settings.yy1;
  settings.med_mag = settings.xx2;
  settings.dev = settings.yy2;
  settings.file_out = "/dev/null";

  pixchain::CharImage image = input.map(width, height);
  try {
    pixchain::link_and_save_image(image, settings);
  } catch (const pixchain::Fatal&) {
  }
  for (uint8_t v : image.pixels)
    if (v != 0) __builtin_trap();  // the closed pass must leave the map empty
  return 0;
}
