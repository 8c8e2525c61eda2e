// In-process time of trace() or threshold() on a map, the C++ side of the
// Python module's comparison: the same call the module makes, from a view
// of pixels in memory (the file is read once, before the clock).
//   trace_time MAP RUNS [trace|threshold]   prints the median milliseconds of RUNS calls
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pixchain/pgm.hpp"
#include "pixchain/threshold.hpp"
#include "pixchain/trace.hpp"

int main(int argc, char** argv) {
  const std::string_view call_name = argc == 4 ? argv[3] : "trace";
  const bool whole_job = call_name == "threshold";
  if ((argc != 3 && argc != 4) || (!whole_job && call_name != "trace")) {
    std::fprintf(stderr, "usage: trace_time map.pgm runs [trace|threshold]\n");
    return 2;
  }
  const pixchain::CharImage map = pixchain::read_pgm(argv[1]);
  const int runs = std::max(1, std::atoi(argv[2]));
  const pixchain::EdgeMapView view{map.pixels.data(), map.width, map.height, map.width};
  std::vector<double> ms;
  const auto call = [&] { return whole_job ? pixchain::threshold(view).chains.size() : pixchain::trace(view).size(); };
  size_t chains = call();  // warm-up
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    chains += call();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(ms.begin(), ms.begin() + runs / 2, ms.end());
  std::printf("%.2f %zu\n", ms[static_cast<size_t>(runs / 2)], chains / static_cast<size_t>(runs + 1));
}
