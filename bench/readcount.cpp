// readcount: the floor. Reads a PGM edge map exactly as pixchain does and
// counts its non-zero pixels; nothing that reads the map can be faster.
#include <cstdio>

#include "image/fatal.hpp"
#include "image/pgm.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: readcount EDGEMAP\n");
    return 255;
  }
  try {
    const pix::CharImage image = pix::read_pgm(argv[1]);
    size_t set = 0;
    for (uint8_t v : image.pixels) set += v != 0;
    std::printf("%zu\n", set);
    return 0;
  } catch (const pix::Fatal& failure) {
    return pix::report(failure);
  }
}
