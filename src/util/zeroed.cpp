#include "util/zeroed.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace pixchain {

namespace {

// Below this a block comes from calloc; from it on, pages of its own.
constexpr size_t kMappedFrom = size_t{1} << 21;

}  // namespace

void* allocate_zeroed(size_t bytes) {
  if (bytes < kMappedFrom) {
    if (void* block = std::calloc(bytes == 0 ? 1 : bytes, 1)) return block;
    throw std::bad_alloc();
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
}

void free_zeroed(void* block, size_t bytes) noexcept {
  if (bytes < kMappedFrom) {
    std::free(block);
  } else if (block) {
    munmap(block, bytes);
  }
}

}  // namespace pixchain
