// Scoring a boundary map against boundaries people drew, by the protocol of
// the Berkeley benchmark: the machine's binary map thinned to one pixel,
// then, for each person, machine and human pixels paired one to one, a
// pair only within a distance, as many pairs as possible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace boundaries {

// A binary image: pixel (y, x) is on[y * width + x] != 0.
struct Binary {
  int width = 0, height = 0;
  std::vector<uint8_t> on;
  bool at(int y, int x) const { return on[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != 0; }
};

// Thins every object to lines one pixel wide, keeping its connections and
// holes (the subiteration algorithm of Guo and Hall, as MATLAB's
// bwmorph(..., 'thin', Inf) applies it), until nothing changes.
void thin(Binary& image);

struct Match {
  int64_t machine_matched = 0;          // machine pixels paired with this person's
  int64_t human_matched = 0;            // the person's pixels paired (the same number)
  std::vector<uint8_t> machine_paired;  // per machine pixel, in the order of `machine`
};

// A maximum one-to-one pairing of the set pixels of `machine` with those of
// `human` (same size), a pair only when the two lie within `max_distance`
// of each other (Hopcroft and Karp's algorithm).
Match match(const Binary& machine, const Binary& human, double max_distance);

}  // namespace boundaries
