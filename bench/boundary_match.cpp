/*
 * Reduces a binary map to thin lines and counts how many of its pixels can be paired one to one
 * with a second map's. Thinning looks up each set pixel's eight neighbours in a table of 256 cases
 * built once, and repeats two passes until neither removes anything. Pairing numbers the set
 * pixels of both maps in row order, lists the close human pixels of each machine pixel, and then
 * grows the pairing in rounds: a breadth-first layering, followed by searches that follow those
 * layers.
 */
#include "boundary_match.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <queue>

namespace boundaries {

namespace {

// The eight neighbours x1 .. x8 of p: east first, then counter-clockwise.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Whether p may go in each subiteration, for every neighbourhood: bit i of
// the index is x(i + 1).
std::array<std::array<bool, 256>, 2> deletable() {
  std::array<std::array<bool, 256>, 2> table{};
  for (int n = 0; n < 256; ++n) {
    const auto x = [n](int i) { return (n >> ((i - 1) % 8)) & 1; };  // x(1) .. x(9), x(9) = x(1)
    int crossings = 0, n1 = 0, n2 = 0;
    for (int k = 1; k <= 4; ++k) {
      // Counts the separate groups of set neighbours around p. Exactly one group means that
      // removing p cannot split a line; an isolated pixel has none and stays.
      crossings += !x(2 * k - 1) && (x(2 * k) || x(2 * k + 1));
      // The ring is cut into four pairs in two ways, and the smaller count is used. With only the
      // east neighbour set both are 1, below the 2 required, so the end of a line is not eaten
      // away.
      n1 += x(2 * k - 1) || x(2 * k);
      n2 += x(2 * k) || x(2 * k + 1);
    }
    const bool g1 = crossings == 1, g2 = std::min(n1, n2) >= 2 && std::min(n1, n2) <= 3;
    const bool g3 = ((x(2) || x(3) || !x(8)) && x(1)) == 0;
    // The first pass's test turned by half a circle, so the passes peel opposite sides. In a
    // vertical strip two wide, a right-hand pixel (n = 124) goes in pass 0, while its left-hand
    // neighbour, with x1 and x2 set, stays.
    const bool g3_prime = ((x(6) || x(7) || !x(4)) && x(5)) == 0;
    table[0][static_cast<size_t>(n)] = g1 && g2 && g3;
    table[1][static_cast<size_t>(n)] = g1 && g2 && g3_prime;
  }
  return table;
}

}  // namespace

void thin(Binary& image) {
  static const auto table = deletable();
  std::vector<size_t> doomed;
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      // Removals wait until the scan ends, so every decision in a pass sees the same image and the
      // result does not depend on scan order.
      doomed.clear();
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          if (!image.at(y, x)) continue;
          int n = 0;
          for (int i = 0; i < 8; ++i) {
            const int nx = x + kDx[i], ny = y + kDy[i];
            if (nx >= 0 && ny >= 0 && nx < image.width && ny < image.height && image.at(ny, nx)) n |= 1 << i;
          }
          if (table[static_cast<size_t>(pass)][static_cast<size_t>(n)])
            doomed.push_back(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x));
        }
      for (size_t i : doomed) image.on[i] = 0;
      changed = changed || !doomed.empty();
    }
  }
}

// Both maps must have the same size, since the human pixels are indexed by the machine map's
// dimensions.
Match match(const Binary& machine, const Binary& human, double max_distance) {
  const int width = machine.width, height = machine.height;
  std::vector<int> human_index(static_cast<size_t>(width) * static_cast<size_t>(height), -1);
  int humans = 0;
  for (size_t i = 0; i < human.on.size(); ++i)
    if (human.on[i]) human_index[i] = humans++;
  const int reach = static_cast<int>(std::floor(max_distance));
  std::vector<std::pair<int, int>> offsets;
  // For a distance of 3.6 the reach is 3: offset (3, 1) is kept, as 10 <= 12.96, and (3, 2) is
  // dropped, as 13 is more.
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx)
      if (dx * dx + dy * dy <= max_distance * max_distance) offsets.push_back({dx, dy});
  // Nearest first: the search tries close partners before far ones.
  std::sort(offsets.begin(), offsets.end(),
      [](auto a, auto b) { return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second; });

  // The graph: machine pixel u has the human pixels adjacency[start[u] ..].
  std::vector<int> start{0}, adjacency;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!machine.at(y, x)) continue;
      for (const auto& [dx, dy] : offsets) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const int h = human_index[static_cast<size_t>(ny) * static_cast<size_t>(width) + static_cast<size_t>(nx)];
        if (h >= 0) adjacency.push_back(h);
      }
      // Pushed even when no human pixel is near, so that u's range is empty and the numbering
      // stays in step.
      start.push_back(static_cast<int>(adjacency.size()));
    }
  const int machines = static_cast<int>(start.size()) - 1;

  // Hopcroft and Karp: shortest augmenting paths, a layer at a time.
  constexpr int kFree = -1, kInfinite = std::numeric_limits<int>::max();
  std::vector<int> partner_of_machine(static_cast<size_t>(machines), kFree), partner_of_human(static_cast<size_t>(humans), kFree);
  std::vector<int> layer(static_cast<size_t>(machines));
  std::vector<int> next_edge(static_cast<size_t>(machines));
  // Starts from all unpaired machine pixels at once and crosses from a human pixel to its present
  // partner. False means no path can add a pair.
  const auto layers = [&] {
    std::queue<int> queue;
    for (int u = 0; u < machines; ++u) {
      layer[static_cast<size_t>(u)] = partner_of_machine[static_cast<size_t>(u)] == kFree ? 0 : kInfinite;
      if (layer[static_cast<size_t>(u)] == 0) queue.push(u);
    }
    bool reached_free = false;
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop();
      for (int e = start[static_cast<size_t>(u)]; e < start[static_cast<size_t>(u) + 1]; ++e) {
        const int v = partner_of_human[static_cast<size_t>(adjacency[static_cast<size_t>(e)])];
        if (v == kFree) {
          reached_free = true;
        } else if (layer[static_cast<size_t>(v)] == kInfinite) {
          layer[static_cast<size_t>(v)] = layer[static_cast<size_t>(u)] + 1;
          queue.push(v);
        }
      }
    }
    return reached_free;
  };
  // An augmenting path from u along the layers, without recursion (paths
  // may be thousands of pixels long).
  std::vector<int> path;
  const auto augment = [&](int root) {
    path.assign(1, root);
    while (!path.empty()) {
      const int u = path.back();
      // A reference, so the position outlives this call and edges already rejected are not retried
      // within the round. While u is on the path it stays on the edge leading to the next pixel,
      // which the flip reads.
      int& e = next_edge[static_cast<size_t>(u)];
      if (e == start[static_cast<size_t>(u) + 1]) {
        // No later path enters u this round, and the pixel before it on the path now fails the
        // layer test and moves to its next edge.
        layer[static_cast<size_t>(u)] = kInfinite;  // a dead end
        path.pop_back();
        continue;
      }
      const int h = adjacency[static_cast<size_t>(e)];
      const int v = partner_of_human[static_cast<size_t>(h)];
      // If u0 wants a human pixel held by u1, and u1 can reach a free one, u1 takes the free one
      // and u0 the one given up: one pair more, and nobody loses a partner.
      if (v == kFree) {
        // Flip the path: each machine pixel on it takes the human pixel its edge points at.
        for (size_t i = path.size(); i-- > 0;) {
          const int w = path[i];
          const int taken = adjacency[static_cast<size_t>(next_edge[static_cast<size_t>(w)])];
          partner_of_machine[static_cast<size_t>(w)] = taken;
          partner_of_human[static_cast<size_t>(taken)] = w;
        }
        return true;
      }
      if (layer[static_cast<size_t>(v)] == layer[static_cast<size_t>(u)] + 1) {
        path.push_back(v);
      } else {
        ++e;
      }
    }
    return false;
  };
  while (layers()) {
    // The layers have just been rebuilt, so edges rejected in the last round may be usable again.
    for (int u = 0; u < machines; ++u) next_edge[static_cast<size_t>(u)] = start[static_cast<size_t>(u)];
    for (int u = 0; u < machines; ++u)
      if (partner_of_machine[static_cast<size_t>(u)] == kFree) augment(u);
  }

  Match result;
  result.machine_paired.resize(static_cast<size_t>(machines));
  for (int u = 0; u < machines; ++u) {
    const bool paired = partner_of_machine[static_cast<size_t>(u)] != kFree;
    result.machine_paired[static_cast<size_t>(u)] = paired;
    result.machine_matched += paired;
  }
  result.human_matched = result.machine_matched;
  return result;
}

}  // namespace boundaries
