// boundary_score: the counts of the boundary benchmark for one image.
//
//   boundary_score THRESHOLDS MAP HUMAN...
//
// MAP is an 8-bit image (PGM or PNG) whose non-zero pixels are boundary
// candidates, each as strong as its value; HUMAN the boundaries each
// person drew (1-bit PNG). For each threshold t of THRESHOLDS (numbers
// separated by commas), the machine's map is the pixels >= t, thinned; it
// is matched to each person within 0.0075 x the image's diagonal, and one
// line printed:
//   t machine_paired machine human_paired human
// machine_paired: machine pixels paired with at least one person; human
// and human_paired summed over the people.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "boundary_match.hpp"
#include "io/fatal.hpp"
#include "codec/image_file.hpp"

namespace {

// The first channel of an image, as on (non-zero) or off; `values` keeps
// the samples for thresholds.
boundaries::Binary read_binary(const std::string& path, std::vector<int>* values = nullptr) {
  const pixchain::SampleImage image = pixchain::read_image(path);
  boundaries::Binary binary;
  binary.width = image.info.width;
  binary.height = image.info.height;
  const size_t n = static_cast<size_t>(binary.width) * static_cast<size_t>(binary.height);
  binary.on.resize(n);
  if (values) values->resize(n);
  const size_t step = static_cast<size_t>(image.info.channels) * image.info.sample_bytes();
  for (size_t i = 0; i < n; ++i) {
    const int v = image.bytes[i * step];
    binary.on[i] = v != 0;
    if (values) (*values)[i] = v;
  }
  return binary;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: boundary_score THRESHOLDS MAP HUMAN...\n");
    return 255;
  }
  try {
    std::vector<int> thresholds;
    std::stringstream list(argv[1]);
    for (std::string t; std::getline(list, t, ',');) thresholds.push_back(std::atoi(t.c_str()));
    std::vector<int> values;
    const boundaries::Binary map = read_binary(argv[2], &values);
    std::vector<boundaries::Binary> humans;
    for (int i = 3; i < argc; ++i) {
      humans.push_back(read_binary(argv[i]));
      if (humans.back().width != map.width || humans.back().height != map.height) {
        std::fprintf(stderr, "boundary_score: %s is not the size of %s\n", argv[i], argv[2]);
        return 255;
      }
    }
    const double max_distance = 0.0075 * std::hypot(map.width, map.height);
    int64_t human_total = 0;
    for (const boundaries::Binary& human : humans)
      for (uint8_t on : human.on) human_total += on;
    for (int t : thresholds) {
      boundaries::Binary machine = map;
      for (size_t i = 0; i < machine.on.size(); ++i) machine.on[i] = values[i] >= t && values[i] > 0;
      boundaries::thin(machine);
      int64_t machine_total = 0, human_paired = 0;
      for (uint8_t on : machine.on) machine_total += on;
      std::vector<uint8_t> paired(static_cast<size_t>(machine_total), 0);
      for (const boundaries::Binary& human : humans) {
        const boundaries::Match m = boundaries::match(machine, human, max_distance);
        human_paired += m.human_matched;
        for (size_t i = 0; i < paired.size(); ++i) paired[i] |= m.machine_paired[i];
      }
      int64_t machine_paired = 0;
      for (uint8_t p : paired) machine_paired += p;
      std::printf("%d %lld %lld %lld %lld\n", t, static_cast<long long>(machine_paired), static_cast<long long>(machine_total),
          static_cast<long long>(human_paired), static_cast<long long>(human_total));
    }
  } catch (const pixchain::Fatal& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 255;
  }
  return 0;
}
