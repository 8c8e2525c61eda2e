// cutline's reader and statistics in-process.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "robust/statistics.hpp"
#include "formats/super.hpp"
#include "io/fatal.hpp"
#include "tests/support.hpp"

namespace {

// std::sort on a copy gives the expected order. The sizes include 0 and 1, where there is nothing
// to move, and the neighbours 16 and 17.
TEST(Sort, AscendingForEveryOrderAndLeavesTheRestAlone) {
  std::mt19937 random(3);
  for (int n : {0, 1, 2, 3, 5, 16, 17, 1000}) {
    std::vector<int32_t> values(static_cast<size_t>(n));
    // Values run from -10 to 39, so 1000 of them must hold duplicates, and negative numbers are
    // covered too.
    for (auto& v : values) v = static_cast<int32_t>(random() % 50) - 10;
    // Order 0 keeps the random order, 1 is ascending, 2 descending (an ascending sort through
    // reverse iterators), 3 all equal.
    for (int order = 0; order < 4; ++order) {
      std::vector<int32_t> input = values;
      if (order == 1) std::sort(input.begin(), input.end());
      if (order == 2) std::sort(input.rbegin(), input.rend());
      if (order == 3) std::fill(input.begin(), input.end(), 7);
      // sort works on places 1 to n. The places before and after hold marks, -99 and -98, that
      // show a write outside that range; both are lower than any value, so a sort that took them
      // in would move them.
      std::vector<int32_t> ra(input.size() + 2, 0);
      ra[0] = -99;
      ra.back() = -98;
      std::copy(input.begin(), input.end(), ra.begin() + 1);
      pixchain::sort(n, ra);
      std::sort(input.begin(), input.end());
      EXPECT_EQ(std::vector<int32_t>(ra.begin() + 1, ra.end() - 1), input) << n << " " << order;
      EXPECT_EQ(ra[0], -99);
      EXPECT_EQ(ra.back(), -98);
    }
  }
  // Values beyond float precision come back through the float carrier,
  // without overflow at the top of the int range.
  std::vector<int32_t> ra = {0, 2147483647, 16777217, -2147483647 - 1};
  // Only the first place is checked: -2^31 is a power of two and exact in a float, while 16777217
  // (2^24 + 1) and 2147483647 are not.
  pixchain::sort(3, ra);
  EXPECT_EQ(ra[1], -2147483647 - 1);
}

// A record is a length and a mean, and line is the exact text expected for them, newline included.
struct LineCase {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> records;
  float factor;
  std::string line;
};

// In "five" half the count is 2, so the medians are the second smallest values, 20 and 110. The
// deviations from them sort to 0, 10, 10, 20, 30 on both axes, and the second is 10. Factor 2
// makes each margin 20: 110 + 20 = 130, 20 + 20 = 40, and with half the margin 110 + 10 = 120.
// With one record or none, half the count is 0 and every number is 0.
TEST(DecisionLine, MediansAtHalfTheCountAndFloatArithmetic) {
  // In the extreme case half of 3 is 1, so each median is the smallest value, -2^31. Its distance
  // to 0 is 2^31, which wraps to -2^31 as an int32 and sorts first. With factor 1 the line holds
  // -2^31 - 2^31 = -4294967296 and, with half the margin, -2^31 - 2^30 = -3221225472.
  const LineCase cases[] = {
      {"five", {{10, 100}, {20, 110}, {30, 120}, {40, 130}, {50, 140}}, 2, "0.000000 130.000000 40.000000 120.000000\n"},
      {"five shuffled", {{40, 130}, {10, 100}, {50, 140}, {30, 120}, {20, 110}}, 2, "0.000000 130.000000 40.000000 120.000000\n"},
      {"four, float32 sums", {{10, 97}, {20, 100}, {30, 103}, {40, 110}}, 0.1f, "0.000000 100.300003 21.000000 100.150002\n"},
      {"two", {{12, 87}, {5, 140}}, 7, "0.000000 87.000000 5.000000 87.000000\n"},
      {"three", {{9, 50}, {3, 70}, {6, 60}}, 3, "0.000000 50.000000 3.000000 50.000000\n"},
      {"one", {{9, 50}}, 3, "0.000000 0.000000 0.000000 0.000000\n"},
      {"none", {}, 3, "0.000000 0.000000 0.000000 0.000000\n"},
      {"factor 0", {{10, 100}, {20, 110}, {30, 120}, {40, 130}, {50, 140}}, 0, "0.000000 110.000000 20.000000 110.000000\n"},
      {"negative factor", {{10, 100}, {20, 110}, {30, 120}, {40, 130}, {50, 140}}, -1, "0.000000 100.000000 10.000000 105.000000\n"},
      {"extreme values wrap, never trap", {{2147483647, -2147483647 - 1}, {-2147483647 - 1, 2147483647}, {0, 0}}, 1,
          "0.000000 -4294967296.000000 -4294967296.000000 -3221225472.000000\n"},
  };
  for (const LineCase& c : cases) {
    std::vector<int32_t> x, y;
    for (auto [length, mean] : c.records) {
      x.push_back(length);
      y.push_back(mean);
    }
    EXPECT_EQ(pixchain::format_decision_line(pixchain::decision_line(x, y, c.factor)), c.line) << c.name;
  }
}

// The line as the heapsort gives it, step by step: medians and deviations
// read from fully sorted arrays. The library finds them by selection.
pixchain::DecisionLine line_by_heapsort(const std::vector<int32_t>& x, const std::vector<int32_t>& y, float factor) {
  const int64_t n = static_cast<int64_t>(x.size());
  // The arrays count from 1, so 5 values give the second smallest and 4 values the same. For fewer
  // than two values m is 0 and reads the zero put in front.
  const size_t m = static_cast<size_t>(n / 2);
  std::vector<int32_t> sx(1, 0), sy(1, 0);
  sx.insert(sx.end(), x.begin(), x.end());
  sy.insert(sy.end(), y.begin(), y.end());
  pixchain::sort(n, sx);
  pixchain::sort(n, sy);
  std::vector<int32_t> dx(sx.size(), 0), dy(sy.size(), 0);
  for (size_t k = 1; k < sx.size(); ++k) {
    // The subtraction needs 64 bits, as two int32 values can lie almost 2^32 apart; the cast back
    // then wraps, as the extreme case above expects.
    dx[k] = static_cast<int32_t>(std::abs(static_cast<int64_t>(sx[m]) - sx[k]));
    dy[k] = static_cast<int32_t>(std::abs(static_cast<int64_t>(sy[m]) - sy[k]));
  }
  pixchain::sort(n, dx);
  pixchain::sort(n, dy);
  const float margin_y = factor * static_cast<float>(dy[m]), margin_x = factor * static_cast<float>(dx[m]);
  return {0.0f, static_cast<float>(sy[m]) + margin_y, static_cast<float>(sx[m]) + margin_x, static_cast<float>(sy[m]) + margin_y / 2.0f};
}

// Checks the library's line against the reference above on random records; the fixed seed makes a
// failure repeatable.
TEST(DecisionLine, SelectionGivesTheHeapsortsLine) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // The first 100 rounds take each size from 0 to 99, where the choice of the middle is most
    // delicate; later ones go up to 4999.
    const int n = round < 100 ? round : static_cast<int>(random() % 5000);
    // Lengths past 2^24 pass the heapsort's float carrier rounded: the
    // sort is then the heapsort itself.
    const int32_t largest = round % 7 == 0 ? (1 << 26) : (round % 2 ? 500 : 255);
    std::vector<int32_t> x, y;
    for (int i = 0; i < n; ++i) {
      x.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(largest)) + 2);
      y.push_back(static_cast<int32_t>(random() % 255) + 1);
    }
    // The lines are compared as printed, which is the form the program's users see.
    const pixchain::DecisionLine a = pixchain::decision_line(x, y, 2.0f), b = line_by_heapsort(x, y, 2.0f);
    ASSERT_EQ(pixchain::format_decision_line(a), pixchain::format_decision_line(b)) << "n " << n << ", largest " << largest;
  }
}

// Of the five numbers after line: the last two are kept: "0.0 1 2 3 4" gives length 3 and mean 4.
// Unknown text runs up to the next colon, so after note: the words "1 2 line:" are one unknown
// keyword and the record behind them is lost.
TEST(SuperReader, KeywordsAndRecords) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> lengths, magnitudes;
    std::string notes;
  } cases[] = {
      {"pixchain's own file", "super\nlist:\nline: 0.0 12 87 12 87\nline: 0.0 5 140 5 140\nendl:\nendf:\n", {12, 5}, {87, 140}, ""},
      {"list numbers, groups, one-line header", "  \n super list:  7\nline: 0.0 1 2 3 4\nendl:\nlist:\nline: 1.5e3 5 6 7 8 endl: endf:", {3, 7},
          {4, 8}, ""},
      {"glued unknown keyword", "super\nlist:\nline: 0.0 1 1 1 1\nnote:endl:\nendf:", {1}, {1}, ""},
      {"fields across lines", "super list: line:\n0.0\n1\n2\n3\n4\nendl: endf:", {3}, {4}, ""},
      {"missing numbers count as 0", "super\nlist:\nline: 0.0 12\nendl:\nendf:\n", {0}, {0}, ""},
      {"unreadable text becomes the next keyword", "super\nlist:\nline: x 1 2 3 4\nendl:endf:", {0}, {0}, ""},
      {"nothing after endf: is read", "super\nlist:\nendl:\nendf:\nline: 0.0 1 2 3 4\n\x01\x02", {}, {}, ""},
      {"arc: warns and reads nothing", "super\nlist:\narc:endl:\nendf:", {}, {}, "warning! ARC in data - ignoring\n"},
      {"LINE: and line : are unknown", "super\nlist:\nLINE:endl:\nline :endf:", {}, {}, ""},
      {"infinity and hex floats are real numbers", "super\nlist:\nline: infinity 1 2 3 4\nline: 0x1p3 5 6 7 8\nendl:endf:", {3, 7}, {4, 8}, ""},
      // The failed scan takes the '.', and the rest up to the next colon is no keyword.
      {"a lone point is no real number", "super\nlist:\nline: . 1 2 3 4\nline: 0.0 5 6 7 8\nendl:endf:", {0}, {0}, ""},
      {"unknown text swallows the keywords after it", "super\nlist:\nnote: 1 2\nline: 0.0 1 2 3 4\nendl:endf:", {}, {}, ""},
      {"a keyword longer than the buffer", "super\n" + std::string(10000, 'k') + ":endl:endf:", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pixchain::SuperRecords records = pixchain::read_super(c.text, pixchain::kCutlineMaxRecords);
    EXPECT_EQ(records.lengths, c.lengths) << c.name;
    // The magnitudes of a case are what the reader calls means.
    EXPECT_EQ(records.means, c.magnitudes) << c.name;
    EXPECT_EQ(records.warnings, c.notes) << c.name;
  }
}

// The word super must stand alone and in lower case. The last text does hold endf:, but after
// unknown text and white space, and there it does not count; directly behind unknown text, as in
// "line :endf:" above, it does.
TEST(SuperReader, Failures) {
  const std::string not_super = "not super data file - aborting\n";
  const std::string no_endf = "ERROR: end of file before endf: - aborting\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", not_super},
      {"Super\nendf:", not_super},
      {"super:\nendf:", not_super},
      {"superfile endf:", not_super},
      {std::string("\x7f\x45\x4c\x46\x02\x01", 6), not_super},
      {"super\nlist:\nline: 0.0 1 2 3 4\n", no_endf},
      {"super\nlist:\nline: 0.0 1 2 3 4\nendl:", no_endf},
      {"super\nlist:\nnote endl:\n endf:\n", no_endf},
  };
  for (const auto& [text, message] : cases) {
    try {
      pixchain::read_super(text, pixchain::kCutlineMaxRecords);
      // Reached only when read_super returns, which none of these texts may allow.
      ADD_FAILURE() << text;
    } catch (const pixchain::Fatal& f) {
      EXPECT_EQ(test::told(f).text, message) << text;
      // The message belongs on standard output, not on standard error.
      EXPECT_EQ(test::told(f).stream, pixchain::cli::Stream::out);
    }
  }
}

// The same 100001 well-formed records are read in full without a limit and refused with cutline's,
// so only their number can cause the throw.
TEST(SuperReader, CapacityIsAParameter) {
  std::string text = "super\nlist:\n";
  for (int i = 0; i < 100001; ++i) text += "line: 0.0 1 1 1 1\n";
  text += "endl:\nendf:\n";
  EXPECT_EQ(pixchain::read_super(text, pixchain::kNoRecordLimit).lengths.size(), 100001u);
  EXPECT_THROW(pixchain::read_super(text, pixchain::kCutlineMaxRecords), pixchain::Fatal);
}

}  // namespace
