// parsecount: cutline's baseline. Reads a super file whole and parses every
// number in it with strtol, summing them; no keyword logic, no statistics.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parsecount SUPERFILE\n");
    return 255;
  }
  std::optional<pixchain::InputFile> file = pixchain::InputFile::open(argv[1]);
  if (!file) return 255;
  const std::string text = pixchain::read_all(file->stream());
  long sum = 0;
  const char* p = text.c_str();
  while (*p) {
    if ((*p >= '0' && *p <= '9') || *p == '-') {
      char* end;
      sum += std::strtol(p, &end, 10);
      p = end > p ? end : p + 1;
    } else {
      ++p;
    }
  }
  std::printf("%ld\n", sum);
  return 0;
}
