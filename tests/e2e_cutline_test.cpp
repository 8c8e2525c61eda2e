// cutline as a whole process.
#include <cstdlib>

#include "tests/support.hpp"

namespace {

// Lengths cycle through 1 to 97 and the last number through 40 to 52, while the first pair always
// carries a mean of 50. For 100000 records the expected 49 and 47.5 come from the last column
// (median 46, deviation 3), so that case also pins which pair cutline reads.
std::string records(int n) {
  std::string text = "super\nlist:\n";
  for (int i = 1; i <= n; ++i)
    text += "line: 0.0 " + std::to_string(i % 97 + 1) + " 50 " + std::to_string(i % 97 + 1) + " " + std::to_string(i % 13 + 40) + "\n";
  return text + "endl:\nendf:\n";
}

// Writes the same pair in both places, so results made from it do not depend on which pair is
// read.
std::string super_of(const std::vector<std::pair<int, int>>& records) {
  std::string text = "super\nlist:\n";
  for (auto [length, mean] : records)
    text += "line: 0.0 " + std::to_string(length) + " " + std::to_string(mean) + " " + std::to_string(length) + " " + std::to_string(mean) + "\n";
  return text + "endl:\nendf:\n";
}

// With two records the lower value serves as the median: length 5 and mean 87, each with deviation
// 0. The factor then has no effect, which gives 5 and 87 in the output.
const std::string kSix = "super\nlist:\nline: 0.0 12 87 12 87\nline: 0.0 5 140 5 140\nendl:\nendf:\n";
// Deliberately unsorted. In order, the second of the five values (5 / 2, counted from 1) is the
// median: length 20, mean 110, and both deviations are 10.
const std::string kFive =
    "super\nlist:\nline: 0.0 30 120 30 120\nline: 0.0 10 100 10 100\nline: 0.0 50 140 50 140\n"
    "line: 0.0 20 110 20 110\nline: 0.0 40 130 40 130\nendl:\nendf:\n";

TEST(CutlineRun, Cases) {
  const std::string usage = "Usage: PROG filename median_factor\n";
  // The expected numbers are 0, mean + f * dev, length + f * dev and mean + f * dev / 2, from the
  // medians and the median deviations. For kFive with factor 2 that is 110 + 20 = 130, 20 + 20 =
  // 40 and 110 + 10 = 120. The truncated case keeps 40 bytes of kSix, which end just after the
  // second "line: ".
  test::run_cases("cutline",
      {
          {"no arguments", {}, {}, 255, usage, "", {}},
          {"one argument", {"s"}, {{"s", kSix}}, 255, usage, "", {}},
          {"three arguments", {"s", "2", "x"}, {{"s", kSix}}, 255, usage, "", {}},
          {"missing file", {"absent", "2"}, {}, 255, "cant open absent\n", "", {}},
          {"directory", {".", "2"}, {}, 255, "cant open .\n", "", {}},
          {"six-line example", {"s", "2"}, {{"s", kSix}}, 0, "0.000000 87.000000 5.000000 87.000000\n", "", {}},
          {"five records", {"s", "2"}, {{"s", kFive}}, 0, "0.000000 130.000000 40.000000 120.000000\n", "", {}},
          {"non-numeric factor is 0", {"s", "abc"}, {{"s", kFive}}, 0, "0.000000 110.000000 20.000000 110.000000\n", "", {}},
          {"negative factor", {"s", "-1"}, {{"s", kFive}}, 0, "0.000000 100.000000 10.000000 105.000000\n", "", {}},
          {"empty file", {"s", "2"}, {{"s", ""}}, 255, "not super data file - aborting\n", "", {}},
          {"truncated", {"s", "2"}, {{"s", kSix.substr(0, 40)}}, 255, "ERROR: end of file before endf: - aborting\n", "", {}},
          {"arc: warning first", {"s", "2"}, {{"s", "super\nlist:\narc:endl:\nendf:\n"}}, 0,
              "warning! ARC in data - ignoring\n0.000000 0.000000 0.000000 0.000000\n", "", {}},
          // Medians (267, 46), deviations (22, 26): with the factor kept as a
          // double yy1 would print 118.800003.
          {"float32 margins", {"s", "2.8"}, {{"s", super_of({{245, 20}, {267, 46}, {289, 72}, {311, 98}})}}, 0,
              "0.000000 118.799995 328.600006 82.399994\n", "", {}},
          // Beyond 2^24 the heapsort's float carrier rounds what it places; an
          // exact sort would print xx2 16777230 and yy2 33554580.
          {"lengths beyond 2^24", {"s", "1"}, {{"s", super_of({{16777250, 241}, {16777256, 248}, {16777229, 177}, {16777227, 51}})}}, 0,
              "0.000000 241.000000 16777228.000000 209.000000\n", "", {}},
          {"means beyond 2^24", {"s", "1"}, {{"s", super_of({{289, 33554606}, {31, 33554568}, {106, 33554541}, {255, 33554630}})}}, 0,
              "0.000000 33554596.000000 181.000000 33554584.000000\n", "", {}},
          {"100000 records", {"s", "1"}, {{"s", records(100000)}}, 0, "0.000000 49.000000 73.000000 47.500000\n", "", {}},
          {"100001 records", {"s", "1"}, {{"s", records(100001)}}, 255, "ERROR: too many points\n", "", {}},
      });
}

TEST(CutlineRun, FullStandardOutputIsAFailure) {
  test::TempDir dir;
  dir.write("s", kSix);
  // Every write to /dev/full fails for lack of space. The program's own status goes to a file,
  // because system() returns that of the final echo.
  const std::string command = "cd '" + dir.path().string() + "' && '" + test::program_path("cutline") + "' s 2 >/dev/full 2>err; echo $? >status";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.read("status"), "255\n");
  EXPECT_EQ(dir.read("err"), "write error on standard output\n");
}

// The three-step pipeline: summary, cutline, pixchain -d with its numbers.
TEST(Pipeline, SummaryThenCutlineThenDecision) {
  test::TempDir dir;
  const std::string map = std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm";
  const std::string dirpath = dir.path().string();
  ASSERT_EQ(test::run(test::program_path("pixchain"), {"-i", map, "-o", "c.super"}, dirpath).status, 0);
  const test::Result line = test::run(test::program_path("cutline"), {"c.super", "2"}, dirpath);
  ASSERT_EQ(line.status, 0);
  // The four numbers cutline prints become the operands of -d, in the order printed: five fixed
  // words and four numbers make the nine checked below.
  std::vector<std::string> args = {"-i", map, "-o", "c.lists", "-d"};
  for (const std::string& word : test::split_words(line.out)) args.push_back(word);
  ASSERT_EQ(args.size(), 9u);
  ASSERT_EQ(test::run(test::program_path("pixchain"), args, dirpath).status, 0);
  const std::string lists = dir.read("c.lists");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lists.rfind("pixel\nlist:  ", 0), 0u);
  EXPECT_EQ(lists.substr(lists.size() - 6), "-1 -1\n");
}

}  // namespace
