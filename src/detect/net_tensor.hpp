// A tensor of the boundary net: height x width pixels of `channels` floats,
// laid out pixel after pixel with the channels side by side (padded to a
// multiple of kNetLanes, the padding zero; a tensor of 4 channels or fewer,
// such as the input and the side outputs, to 4: the convolutions store
// only those lanes), within a border of zero pixels
// wide enough for the widest 3 x 3 tap (dilation 2): the convolutions read
// their zero padding from it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "detect/boundary_net.hpp"

namespace pixchain {

// Storage of 2 MiB and more in whole huge pages where the system gives them
// on request (Linux's madvise): a tensor of the net is tens of MiB, touched
// at once, and in 4 KiB pages its faults cost the kernel a third of the run.
template <class T>
struct TensorAllocator {
  using value_type = T;
  static constexpr size_t kHuge = size_t{2} << 20;
  TensorAllocator() = default;
  template <class U>
  TensorAllocator(const TensorAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHuge) return std::allocator<T>().allocate(n);
    void* p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHuge) std::allocator<T>().deallocate(p, n);
    else std::free(p);
  }
  template <class U>
  bool operator==(const TensorAllocator<U>&) const noexcept {
    return true;
  }
};

using TensorStorage = std::vector<float, TensorAllocator<float>>;

inline int tensor_stride(int channels) { return channels <= 4 ? 4 : padded_channels(channels); }

struct NetTensor {
  static constexpr int kBorder = 2;

  int height = 0, width = 0, channels = 0, stride = 0;  // stride: the padded channels, floats from a pixel to the next
  TensorStorage data;

  NetTensor() = default;
  NetTensor(int h, int w, int c) : NetTensor(h, w, c, {}) {}
  // In `storage` (a tensor's let go), zeroed: its pages are the process's
  // already, where a new one's would each be a fault to the kernel.
  NetTensor(int h, int w, int c, TensorStorage&& storage) : height(h), width(w), channels(c), stride(tensor_stride(c)), data(std::move(storage)) {
    data.assign(size_of(h, w, c), 0.0f);
  }

  static size_t size_of(int h, int w, int c) {
    return static_cast<size_t>(h + 2 * kBorder) * static_cast<size_t>(w + 2 * kBorder) * static_cast<size_t>(tensor_stride(c));
  }

  // Floats from one row to the next.
  ptrdiff_t row_step() const { return static_cast<ptrdiff_t>(width + 2 * kBorder) * stride; }
  // Pixel (y, x), -kBorder <= y < height + kBorder (likewise x).
  float* at(int y, int x) { return data.data() + (y + kBorder) * row_step() + static_cast<ptrdiff_t>(x + kBorder) * stride; }
  const float* at(int y, int x) const { return data.data() + (y + kBorder) * row_step() + static_cast<ptrdiff_t>(x + kBorder) * stride; }
};

}  // namespace pixchain
