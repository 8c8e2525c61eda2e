// mapcount: the second floor. Maps a PGM edge map file and counts its set
// pixels with the plainest fast loop: what reading costs when nothing is
// copied into a buffer of one's own (no page faults for a fresh buffer).
// The header is read by the same code as pixchain's; the file must be a
// regular file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "io/fatal.hpp"
#include "codec/pgm.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mapcount EDGEMAP\n");
    return 255;
  }
  try {
    const pixchain::PgmInput input = pixchain::read_pgm_header(argv[1]);
    const long offset = std::ftell(input.file.stream());
    const uint64_t pixels = static_cast<uint64_t>(input.width) * static_cast<uint64_t>(input.height);
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || offset < 0 || static_cast<uint64_t>(info.st_size) < static_cast<uint64_t>(offset) + pixels) {
      std::fprintf(stderr, "mapcount: %s: not a whole map in a regular file\n", argv[1]);
      return 255;
    }
    const size_t length = static_cast<size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) return 255;
    const auto* raster = static_cast<const uint8_t*>(mapped) + offset;
    uint64_t set = 0;
    for (uint64_t i = 0; i < pixels; ++i) set += raster[i] != 0;
    std::printf("%llu\n", static_cast<unsigned long long>(set));
    ::munmap(mapped, length);
    ::close(fd);
    return 0;
  } catch (const pixchain::Fatal& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 255;
  }
}
