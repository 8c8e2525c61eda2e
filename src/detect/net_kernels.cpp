/*
 * Builds the same convolution kernels for three instruction sets and picks one at run time. Each
 * namespace defines a 16-lane Vec and two constants, then includes net_kernels.inc, which supplies
 * that namespace's kKernels. The Vec operations must agree to the last bit across the sets, NaN
 * and negative zero included, for the results to be equal on every processor. Callers find a
 * usable set through best_net_isa or runs_net_isa and then fetch its table with net_kernels.
 */
#include "detect/net_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstddef>

namespace pixchain {

// Each set in a namespace of its own, its functions compiled for its
// instructions (the pragmas) and chosen at run time.
namespace net_portable {
struct Vec {
  float v[16];
  static Vec load(const float* p) {
    Vec r;
    for (int i = 0; i < 16; ++i) r.v[i] = p[i];
    return r;
  }
  static void store(float* p, const Vec& a) {
    for (int i = 0; i < 16; ++i) p[i] = a.v[i];
  }
  static void store_first(float* p, const Vec& a, int n) {
    for (int i = 0; i < n; ++i) p[i] = a.v[i];
  }
  static Vec broadcast(float x) {
    Vec r;
    for (float& f : r.v) f = x;
    return r;
  }
  // std::fma rounds once, as the vector instructions do. A separate multiply and add could round
  // twice and differ in the last bit.
  static Vec fma(const Vec& a, const Vec& b, const Vec& c) {
    Vec r;
    for (int i = 0; i < 16; ++i) r.v[i] = std::fma(a.v[i], b.v[i], c.v[i]);
    return r;
  }
  // As maxps(x, 0): zero for -0 and NaN too.
  static Vec relu(const Vec& a) {
    Vec r;
    for (int i = 0; i < 16; ++i) r.v[i] = a.v[i] > 0.0f ? a.v[i] : 0.0f;
    return r;
  }
};
constexpr int kPixels = 4, kBlocks = 1;
#include "detect/net_kernels.inc"
}  // namespace net_portable

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace net_avx2 {
struct Vec {
  __m256 lo, hi;
  static Vec load(const float* p) { return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}; }
  static void store(float* p, const Vec& a) {
    _mm256_storeu_ps(p, a.lo);
    _mm256_storeu_ps(p + 8, a.hi);
  }
  // n at most 8: the narrow tensors' 4 lanes.
  static void store_first(float* p, const Vec& a, int n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // A lane is stored where n exceeds its index, so n = 4 writes lanes 0 to 3 and leaves the
    // memory beyond them untouched. The upper half `hi` is not stored at all.
    _mm256_maskstore_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes), a.lo);
  }
  static Vec broadcast(float x) { return {_mm256_set1_ps(x), _mm256_set1_ps(x)}; }
  static Vec fma(const Vec& a, const Vec& b, const Vec& c) { return {_mm256_fmadd_ps(a.lo, b.lo, c.lo), _mm256_fmadd_ps(a.hi, b.hi, c.hi)}; }
  // The zero has to be the second operand: maxps returns its second operand when either is NaN or
  // both are zeros. Swapped, it would let NaN and -0 through.
  static Vec relu(const Vec& a) { return {_mm256_max_ps(a.lo, _mm256_setzero_ps()), _mm256_max_ps(a.hi, _mm256_setzero_ps())}; }
};
constexpr int kPixels = 6, kBlocks = 1;
#include "detect/net_kernels.inc"
}  // namespace net_avx2
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f,fma"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,fma")
#endif
namespace net_avx512 {
struct Vec {
  __m512 v;
  static Vec load(const float* p) { return {_mm512_loadu_ps(p)}; }
  static void store(float* p, const Vec& a) { _mm512_storeu_ps(p, a.v); }
  // The mask has the low n bits set: n = 4 gives 15. The shift is done in 32 bits, so n = 16 still
  // gives the full mask, 65535.
  static void store_first(float* p, const Vec& a, int n) { _mm512_mask_storeu_ps(p, static_cast<__mmask16>((1u << n) - 1), a.v); }
  static Vec broadcast(float x) { return {_mm512_set1_ps(x)}; }
  static Vec fma(const Vec& a, const Vec& b, const Vec& c) { return {_mm512_fmadd_ps(a.v, b.v, c.v)}; }
  // The ordered comparison is false for NaN and for either zero, and lanes that fail it are set to
  // +0, matching the other sets.
  static Vec relu(const Vec& a) { return {_mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a.v, _mm512_setzero_ps(), _CMP_GT_OQ), a.v)}; }
};
constexpr int kPixels = 8, kBlocks = 2;
#include "detect/net_kernels.inc"
}  // namespace net_avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

bool runs_net_isa(NetIsa isa) {
#if defined(__x86_64__)
  // Needed if the query runs before constructors have, for example from a static initialiser;
  // otherwise it is harmless.
  __builtin_cpu_init();
  if (isa == NetIsa::avx512) return __builtin_cpu_supports("avx512f");
  // The AVX2 kernels are compiled for both features, so both must be present.
  if (isa == NetIsa::avx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
  return isa == NetIsa::portable;
}

NetIsa best_net_isa() {
  if (runs_net_isa(NetIsa::avx512)) return NetIsa::avx512;
  if (runs_net_isa(NetIsa::avx2)) return NetIsa::avx2;
  return NetIsa::portable;
}

const NetKernels& net_kernels(NetIsa isa) {
#if defined(__x86_64__)
  // The processor is not checked here. Asking for a set it cannot run ends in an illegal
  // instruction, so a caller choosing its own set should ask runs_net_isa first.
  if (isa == NetIsa::avx512) return net_avx512::kKernels;
  if (isa == NetIsa::avx2) return net_avx2::kKernels;
#endif
  (void)isa;
  return net_portable::kKernels;
}

}  // namespace pixchain
