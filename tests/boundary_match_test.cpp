// The boundary benchmark's thinning and matching on cases whose answer is
// known by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/boundary_match.hpp"

namespace {

// '#' is on; rows of equal length.
boundaries::Binary art(const std::vector<std::string>& rows) {
  boundaries::Binary b;
  b.height = static_cast<int>(rows.size());
  b.width = static_cast<int>(rows[0].size());
  for (const std::string& row : rows)
    for (char c : row) b.on.push_back(c == '#');
  return b;
}

std::vector<std::string> drawn(const boundaries::Binary& b) {
  std::vector<std::string> rows;
  for (int y = 0; y < b.height; ++y) {
    rows.emplace_back();
    for (int x = 0; x < b.width; ++x) rows.back() += b.at(y, x) ? '#' : '.';
  }
  return rows;
}

int64_t pairs(const std::vector<std::string>& machine, const std::vector<std::string>& human, double distance) {
  return boundaries::match(art(machine), art(human), distance).machine_matched;
}

TEST(BoundaryMatch, PairsWithinTheDistanceOneToOne) {
  const std::vector<std::string> line = {"..........", "#########.", ".........."};
  EXPECT_EQ(pairs(line, line, 1.5), 9);
  // Shifted by 2 rows: within 2, not within 1.9.
  const std::vector<std::string> lower = {"..........", "..........", "..........", "#########."};
  std::vector<std::string> five_rows = line;
  five_rows.push_back("..........");
  EXPECT_EQ(pairs(five_rows, lower, 2.0), 9);
  EXPECT_EQ(pairs(five_rows, lower, 1.9), 0);
  // Two machine pixels for one human pixel: one pair.
  EXPECT_EQ(pairs({"#.#"}, {".#."}, 1.0), 1);
  // Nothing on either side.
  EXPECT_EQ(pairs({"..."}, {"###"}, 3), 0);
  EXPECT_EQ(pairs({"###"}, {"..."}, 3), 0);
}

// A greedy pairing in reading order takes the human pixel the next machine
// pixel needed; the maximum is found through augmenting paths, however long.
TEST(BoundaryMatch, FindsTheMaximumThroughAugmentingPaths) {
  // Machine pixel i reaches human pixels i and i + 1 (distance 1), the last
  // only its own: all pair, though the first would take either.
  EXPECT_EQ(pairs({"####.", "....."}, {".....", "#####"}, 1.0), 4);
  EXPECT_EQ(pairs({"#.", ".."}, {"##", ".."}, 1.0), 1);
  // A long chain: each machine pixel reaches the human pixel below it and
  // the one below-left; the leftmost machine pixel reaches only below-left
  // of nothing, so all must shift.
  std::string machine(2000, '#'), human(2000, '#');
  machine[0] = '.';
  EXPECT_EQ(pairs({machine, std::string(2000, '.')}, {std::string(2000, '.'), human}, 1.5), 1999);
}

TEST(BoundaryMatch, ThinningLeavesLinesAndRings) {
  boundaries::Binary thick = art({
      "............",
      ".##########.",
      ".##########.",
      ".##########.",
      "............",
  });
  boundaries::thin(thick);
  int on = 0;
  for (int x = 0; x < thick.width; ++x) {
    int column = 0;
    for (int y = 0; y < thick.height; ++y) column += thick.at(y, x);
    EXPECT_LE(column, 1) << x;
    on += column;
  }
  EXPECT_GE(on, 6);
  // A square with a hole keeps its hole: a ring.
  boundaries::Binary ring = art({
      ".......",
      ".#####.",
      ".#####.",
      ".##.##.",
      ".#####.",
      ".#####.",
      ".......",
  });
  boundaries::thin(ring);
  EXPECT_EQ(drawn(ring), std::vector<std::string>({".......", ".......", "...#...", "..#.#..", "...#...", ".......", "......."}));
  // One pixel, and a line already thin, stay as they are.
  for (const std::vector<std::string>& thin_already : std::vector<std::vector<std::string>>{{"...", ".#.", "..."}, {"#....", ".#...", "..###"}}) {
    boundaries::Binary b = art(thin_already);
    boundaries::thin(b);
    EXPECT_EQ(drawn(b), thin_already);
  }
}

}  // namespace
