// net_time: the boundary net's inference in C++, on one thread or more,
// for bench/run's row beside PyTorch's (bench/net_time.py) on the same net.
//
//   net_time MODEL|- HEIGHT WIDTH RUNS [THREADS [ISA]]
//
// MODEL is a model file (- for the one built in), run on a HEIGHT x WIDTH
// input of fixed pseudo-random values (a multiple of its pad_multiple);
// ISA is portable, avx2 or avx512 (default: the best there is). Prints the
// median milliseconds of a run (the logits only: no resizing, no sigmoid).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "detect/boundary_net.hpp"
#include "detect/net_run.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: net_time MODEL|- HEIGHT WIDTH RUNS [THREADS [portable|avx2|avx512]]\n");
    return 255;
  }
  std::vector<uint8_t> bytes;
  if (std::string(argv[1]) != "-") {
    std::ifstream file(argv[1], std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  }
  const pixchain::BoundaryNet net = pixchain::parse_boundary_net(
      bytes.empty() ? pixchain::builtin_boundary_net_blob() : std::span<const uint8_t>(bytes));
  const int height = std::atoi(argv[2]), width = std::atoi(argv[3]), runs = std::max(1, std::atoi(argv[4]));
  const int threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
  pixchain::NetIsa isa = pixchain::best_net_isa();
  if (argc > 6)
    isa = std::string(argv[6]) == "portable" ? pixchain::NetIsa::portable
          : std::string(argv[6]) == "avx2"   ? pixchain::NetIsa::avx2
                                             : pixchain::NetIsa::avx512;
  if (!pixchain::runs_net_isa(isa)) {
    std::fprintf(stderr, "net_time: this processor does not run %s\n", argv[6]);
    return 255;
  }
  pixchain::NetTensor input(height, width, 3);
  uint32_t state = 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        input.at(y, x)[c] = static_cast<float>(state >> 8) / 16777216.0f * 2.0f - 1.0f;
      }
  std::vector<double> times;
  pixchain::net_logits(net, input, threads, isa);  // warm
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pixchain::net_logits(net, input, threads, isa);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f\n", times[times.size() / 2]);
  return 0;
}
