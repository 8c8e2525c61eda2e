// readcount: the floor. Reads a PGM edge map exactly as pixchain does and
// counts its non-zero pixels; nothing that reads the map can be faster.
// With -s it prints the map's pixel count instead (for the benchmark's table).
#include <cstdio>
#include <string>

#include "io/fatal.hpp"
#include "codec/pgm.hpp"

int main(int argc, char** argv) {
  const bool size_only = argc == 3 && std::string(argv[1]) == "-s";
  if (argc != 2 && !size_only) {
    std::fprintf(stderr, "usage: readcount [-s] EDGEMAP\n");
    return 255;
  }
  try {
    const pixchain::CharImage image = pixchain::read_pgm(argv[argc - 1]);
    if (size_only) {
      std::printf("%zu\n", image.pixels.size());
      return 0;
    }
    size_t set = 0;
    for (uint8_t v : image.pixels) set += v != 0;
    std::printf("%zu\n", set);
    return 0;
  } catch (const pixchain::Fatal& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 255;
  }
}
