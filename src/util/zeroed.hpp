// Blocks of memory that read as zeros, for bit maps and the detector's
// rings of rows: large blocks are the system's fresh pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace pixchain {

// Memory that reads as zeros from the start, fresh from the system: a
// large block in huge pages where the system has them (a fault for every
// 2 MiB instead of every 4 KiB), whose untouched pages cost nothing.
void* allocate_zeroed(size_t bytes);
void free_zeroed(void* block, size_t bytes) noexcept;

template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_zeroed(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { free_zeroed(p, n * sizeof(T)); }
  template <class U>
  void construct(U*) noexcept {}  // already zero
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace pixchain
