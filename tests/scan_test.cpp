// The text scanner's "%f": what it consumes and whether it converts, as C
// defines a conversion: the longest run that starts a float is consumed,
// and the conversion fails when that run is no float ("1e", "0x", "nan(").
#include <string>

#include <gtest/gtest.h>

#include "io/scan.hpp"

namespace {

TEST(Scan, SkipFloatConsumesTheLongestStartOfAFloat) {
  const struct {
    const char* text;
    bool converts;
    size_t end;
  } cases[] = {
      {"0", true, 1},
      {" 12", true, 3},
      {"-3.5", true, 4},
      {"+.5", true, 3},
      {"5.", true, 2},
      {".", false, 1},
      {"-", false, 1},
      {"1e5", true, 3},
      {"1E+5", true, 4},
      {"1e-", false, 3},
      {"1e", false, 2},
      {"1e x", false, 2},
      {"2.5e3x", true, 5},
      {"0x1p3", true, 5},
      {"0X1.8P-2", true, 8},
      {"0x.8", true, 4},
      {"0x", false, 2},
      {"0xg", false, 2},
      {"0x1p", false, 4},
      {"inf", true, 3},
      {"-INF", true, 4},
      {"infinity", true, 8},
      {"infin", false, 5},
      {"nan", true, 3},
      {"NaN(abc_1)", true, 10},
      {"nan(", false, 4},
      {"nan(x y)", false, 5},
      {"1.2.3", true, 3},
      {"e5", false, 0},
      {"\t\n7 8", true, 3},
      {"1x5", true, 1},
      {"7x", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t pos = 0;
    EXPECT_EQ(pixchain::scan::skip_float(c.text, pos), c.converts);
    EXPECT_EQ(pos, c.end);
  }
}

}  // namespace
