// pixdraw's pixel-list reader and drawing on arbitrary bytes.
#include <cstdint>
#include <string>

#include "image/fatal.hpp"
#include "image/image.hpp"
#include "pixdraw/pixel_lists.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const pix::PixelListFile lists = pix::read_pixel_lists(text, "fuzz");
    pix::CharImage canvas = pix::malloc_char_image(64, 64);
    pix::draw_lists(lists, "fuzz", 1.0f, nullptr, canvas);
    pix::draw_lists(lists, "fuzz", 0.37f, &canvas, canvas);
  } catch (const pix::Fatal&) {
  }
  return 0;
}
