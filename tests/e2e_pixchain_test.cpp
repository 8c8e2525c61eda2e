// pixchain as a whole process: arguments, fixture maps and every byte of
// its streams and output files.
#include "tests/support.hpp"

namespace {

// The value is a grey level from 0 to 255; 0 is the background, so such a pixel would not show in
// the map.
struct Pixel {
  int x, y, value;
};

// Pixels are written in order into a zero-filled, row-major raster, so a later one at the same
// place replaces an earlier one. For width 12 the pixel (8, 2) goes to index 2 * 12 + 8 = 32.
// Coordinates are not checked, so callers must keep them inside the picture.
std::string map_of(int width, int height, const std::vector<Pixel>& pixels) {
  std::string raster(static_cast<size_t>(width * height), '\0');
  for (const Pixel& p : pixels) raster[static_cast<size_t>(p.y * width + p.x)] = static_cast<char>(p.value);
  return test::pgm_bytes(width, height, raster);
}

// Both ends are included, and the values repeat along the run: one value fills it, while {60, 60,
// 60, 61} over columns 1 to 4 gives a sum of 241. The list must not be empty, because its size is
// the divisor.
std::vector<Pixel> run_of(int x0, int x1, int y, std::vector<int> values) {
  std::vector<Pixel> pixels;
  for (int x = x0; x <= x1; ++x) pixels.push_back({x, y, values[static_cast<size_t>(x - x0) % values.size()]});
  return pixels;
}

// Joins runs and single pixels into one picture. The left side is taken by value, so appending to
// it leaves the caller's vector alone.
std::vector<Pixel> operator+(std::vector<Pixel> a, const std::vector<Pixel>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An open run (2..4, row) and a closed ring at (8, top) .. (8, top + 2).
std::string run_and_ring(int run_row, int ring_top) {
  // The ring's four pixels touch only at their corners, round an unset centre. The run's 100 and
  // the ring's 90 differ so that a mean shows which curve it belongs to, and so that a threshold
  // of 95 separates them. Columns 2 to 4 and 7 to 9 keep the curves apart for whatever rows are
  // chosen.
  return map_of(12, 8,
      run_of(2, 4, run_row, {100}) + std::vector<Pixel>{{8, ring_top, 90}, {7, ring_top + 1, 90}, {9, ring_top + 1, 90}, {8, ring_top + 2, 90}});
}

// Nineteen pixels of 20 and one of the given value: 20 makes the sum 400 and 21 makes it 401, one
// step apart on either side of a decision.
std::string twenty(int last_value) {
  std::vector<Pixel> pixels = run_of(1, 20, 1, {20});
  pixels.back().value = last_value;
  return map_of(22, 3, pixels);
}

// One open run of `length` pixels in row 1 whose values add up to `weight`.
std::string run_with_sum(int length, int weight) {
  std::vector<Pixel> pixels = run_of(1, length, 1, {weight / length});
  // The remainder of the division goes to the first pixels, one each, so that the sum is exact.
  // For length 5 and weight 448 the base is 89, giving 445, and three pixels become 90. The weight
  // may not exceed 255 times the length, or a value no longer fits its byte.
  for (int i = 0; i < weight % length; ++i) ++pixels[static_cast<size_t>(i)].value;
  return map_of(length + 2, 3, pixels);
}

// The integer form of an open run as pixchain writes it: one point to a line, from left to right,
// each number padded to four columns.
std::string points(int x0, int x1, int y) {
  std::string text;
  for (int x = x0; x <= x1; ++x) {
    char line[32];
    std::snprintf(line, sizeof line, "%4d %4d\n", x, y);
    text += line;
  }
  return text;
}

const std::string kUsage =
    "usage: PROG [options]\n   -c    find closed lists only\n   -a    input aspect ratio (y/x)\n"
    "   -i    input image file name \n   -o    output file name\n"
    "   -f    floating point outputs (default is integers)\n   -F    factor for SD (default: 2.0)\n"
    "   -d    linear decision for new stuff (from -a)\n   -D    linear decision for even newer stuff\n";

using test::Case;
using test::replace_all;

void run_cases(const std::vector<Case>& cases) { test::run_cases("pixchain", cases); }

const std::string kEmpty = map_of(6, 5, {});

// Expected text is split by stream: the aspect note goes to standard output, the error and usage
// to standard error. The options take effect from left to right, so -F 3 before the rejected -x
// already shows in the usage text as 3.0. A trailing -i without a value also cancels the file name
// given earlier, hence the complaint about filenames.
TEST(PixchainRun, CommandLineErrors) {
  run_cases({
      {"no arguments", {}, {}, 255, "", "ERROR: need filenames\n" + kUsage, {}},
      {"bare file name", {"map.pgm"}, {}, 255, "", "unknown option map.pgm\n" + kUsage, {}},
      {"aspect line before a rejected option", {"-a", "2", "-F", "3", "-x"}, {}, 255, "aspect ratio is: 2.000000\n",
          "unknown option -x\n" + replace_all(kUsage, "2.0)", "3.0)"), {}},
      {"-i as the last argument", {"-i", "m.pgm", "-o", "out", "-i"}, {{"m.pgm", kEmpty}}, 255, "", "ERROR: need filenames\n" + kUsage,
          {{"out", "<absent>"}}},
      {"-d short of values", {"-i", "m.pgm", "-o", "out", "-d", "1", "2"}, {{"m.pgm", kEmpty}}, 255, "", "missing value for option -d\n" + kUsage,
          {{"out", "<absent>"}}},
  });
}

// With no curve in the map, what is left is the framing of each mode; -n has none, so its file is
// empty. The last two cases fix the smallest sizes: a 0 x 0 map is accepted, and one two columns
// wide yields no list although it has set pixels.
TEST(PixchainRun, HeaderAndTrailerOfEachMode) {
  run_cases({
      {"summary", {"-i", "m.pgm", "-o", "out"}, {{"m.pgm", kEmpty}}, 0, "", "", {{"out", "super\nlist:\nendl:\nendf:\n"}}},
      {"stats", {"-i", "m.pgm", "-o", "out", "-n"}, {{"m.pgm", kEmpty}}, 0, "", "", {{"out", ""}}},
      {"linear", {"-i", "m.pgm", "-o", "out", "-d", "0", "10", "100", "60"}, {{"m.pgm", kEmpty}}, 0, "", "", {{"out", "pixel\n-1 -1\n"}}},
      {"significance -f", {"-f", "-D", "1", "2", "-i", "m.pgm", "-o", "out"}, {{"m.pgm", kEmpty}}, 0, "", "", {{"out", "pixel_float\n-1 -1\n"}}},
      {"zero size", {"-i", "m.pgm", "-o", "out"}, {{"m.pgm", "P5 0 0 255\n"}}, 0, "", "", {{"out", "super\nlist:\nendl:\nendf:\n"}}},
      {"width 2", {"-i", "m.pgm", "-o", "out", "-n"}, {{"m.pgm", map_of(2, 9, run_of(0, 1, 4, {50}))}}, 0, "", "", {{"out", ""}}},
  });
}

TEST(PixchainRun, RecordsAndDecisions) {
  const std::string both = run_and_ring(2, 2);
  const std::string open_list = points(2, 4, 2);
  // The order is part of what is tested: the walk goes from the top pixel to the left, the bottom
  // and the right. Raster order would put (9, 3) before (8, 4).
  const std::string ring = "   8    2\n   7    3\n   8    4\n   9    3\n";
  // For -d the mean must exceed a line in the length. With 0 10 100 60 the slope is 0.5, so 20
  // pixels need more than 10 + 0.5 * 20 = 20: a sum of 400 fails and 401 passes. For -D the bound
  // is med_mag + factor * dev / sqrt(length): 50 + 2 * 10 / 2 = 60 for four pixels, so 240 fails
  // and 241 passes. Equality fails in both. Numbers are given before lists are dropped, which is
  // why the ring stays list 2 under -c.
  run_cases({
      {"summary of both passes", {"-i", "m.pgm", "-o", "out"}, {{"m.pgm", both}}, 0, "", "",
          {{"out", "super\nlist:\nline: 0.0 3 100 3 100\nline: 0.0 4 90 4 90\nendl:\nendf:\n"}}},
      {"summary -c keeps the closed lists", {"-c", "-i", "m.pgm", "-o", "out"}, {{"m.pgm", both}}, 0, "", "",
          {{"out", "super\nlist:\nline: 0.0 4 90 4 90\nendl:\nendf:\n"}}},
      {"stats truncate the mean", {"-n", "-i", "m.pgm", "-o", "out"},
          {{"m.pgm", map_of(12, 3, run_of(1, 9, 1, {87, 87, 87, 87, 87, 87, 87, 87, 89}))}}, 0, "", "", {{"out", "009 087\n"}}},
      {"linear keeps all, separators and heads", {"-i", "m.pgm", "-o", "out", "-d", "0", "0", "1", "0"}, {{"m.pgm", both}}, 0, "", "",
          {{"out", "pixel\nlist:  1\n" + open_list + "-1 0\nlist:  2\n" + ring + "-1 -1\n"}}},
      {"-f: open lists real, closed integer", {"-f", "-i", "m.pgm", "-o", "out", "-d", "0", "0", "1", "0"}, {{"m.pgm", both}}, 0, "", "",
          {{"out", "pixel_float\nlist:  1\n2.000000 2.000000\n3.000000 2.000000\n4.000000 2.000000\n-1 0\nlist:  2\n" + ring + "-1 -1\n"}}},
      {"-c: first written list has no separator", {"-c", "-i", "m.pgm", "-o", "out", "-d", "0", "0", "1", "0"}, {{"m.pgm", both}}, 0, "", "",
          {{"out", "pixel\nlist:  2\n" + ring + "-1 -1\n"}}},
      {"sum 400 lies on the line", {"-i", "m.pgm", "-o", "out", "-d", "0", "10", "100", "60"}, {{"m.pgm", twenty(20)}}, 0, "", "",
          {{"out", "pixel\n-1 -1\n"}}},
      {"sum 401 lies above it", {"-i", "m.pgm", "-o", "out", "-d", "0", "10", "100", "60"}, {{"m.pgm", twenty(21)}}, 0, "", "",
          {{"out", "pixel\nlist:  1\n" + points(1, 20, 1) + "-1 -1\n"}}},
      {"significance 240 fails", {"-i", "m.pgm", "-o", "out", "-D", "50", "10"}, {{"m.pgm", map_of(8, 3, run_of(1, 4, 1, {60}))}}, 0, "", "",
          {{"out", "pixel\n-1 -1\n"}}},
      {"significance 241 passes", {"-i", "m.pgm", "-o", "out", "-D", "50", "10"}, {{"m.pgm", map_of(8, 3, run_of(1, 4, 1, {60, 60, 60, 61}))}}, 0, "",
          "", {{"out", "pixel\nlist:  1\n" + points(1, 4, 1) + "-1 -1\n"}}},
      {"-F changes the margin", {"-F", "0", "-i", "m.pgm", "-o", "out", "-D", "59", "10"}, {{"m.pgm", map_of(8, 3, run_of(1, 4, 1, {60}))}}, 0, "",
          "", {{"out", "pixel\nlist:  1\n" + points(1, 4, 1) + "-1 -1\n"}}},
      {"NaN slope drops every list", {"-i", "m.pgm", "-o", "out", "-d", "5", "5", "5", "5"}, {{"m.pgm", both}}, 0, "", "",
          {{"out", "pixel\n-1 -1\n"}}},
      {"dropped lists leave gaps in the numbers", {"-i", "m.pgm", "-o", "out", "-d", "0", "95", "1", "95"}, {{"m.pgm", both}}, 0, "", "",
          {{"out", "pixel\nlist:  1\n" + open_list + "-1 -1\n"}}},
  });
}

// Lists on which the float32 steps of a decision and the same formula in
// double (or with the options kept as doubles) disagree. Each row flips
// under at least one such change; together they cover every step.
TEST(PixchainRun, DecisionsInFloat32) {
  // The decision is given as raw arguments, so a row can use -d, or -D with its own -F. Length and
  // weight describe the single run in the map.
  struct Row {
    const char* name;
    std::vector<std::string> decision;
    int length, weight;
    bool kept;
  };
  // The numbers put the mean on or next to the bound, so that rounding decides. In the first row
  // the slope is -2 and the bound 99.6 - 10 = 89.6, exactly 448 / 5. In the first -D row the mean
  // 26715 / 181 exceeds the bound by about 0.000003, less than the gap between neighbouring floats
  // of that size, so float32 drops it. The pair with 5 10 105 60 shows that the first height
  // serves as the intercept although its length is 5, not 0.
  const Row rows[] = {
      {"-d: the mean in double keeps it", {"-d", "0", "99.6", "4", "91.6"}, 5, 448, false},
      {"-d: slope x length in double keeps it", {"-d", "0", "87.4", "229", "133.2"}, 40, 3816, false},
      {"-d: slope x length in double, the rest in float, keeps it", {"-d", "0", "163.4", "200", "178.7"}, 100, 17105, false},
      {"-d: the options as doubles drop it", {"-d", "0", "189.4", "80", "16.6"}, 5, 893, true},
      {"-d: the slope's quotient in double drops it", {"-d", "0", "20.8", "44", "174.5"}, 44, 7678, true},
      {"-d 5 10 105 60: the intercept is 10, not 7.5", {"-d", "5", "10", "105", "60"}, 20, 400, false},
      {"-d 5 10 105 60: one more above it", {"-d", "5", "10", "105", "60"}, 20, 401, true},
      {"-D: the mean in double keeps it", {"-F", "2.4", "-D", "140.8", "38.1"}, 181, 26715, false},
      {"-D: a mean equal to the float threshold fails", {"-F", "1.5", "-D", "52.3", "9.4"}, 64, 3460, false},
      {"-D: the margin in float drops it", {"-F", "3.2", "-D", "79.2", "28.5"}, 25, 2436, true},
      {"-D: dev x fact in double drops it", {"-F", "1.8", "-D", "88.1", "12.0"}, 100, 9026, true},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    std::vector<std::string> args = {"-i", "m.pgm", "-o", "out"};
    args.insert(args.end(), row.decision.begin(), row.decision.end());
    // The map has one curve, so a kept list has number 1 and a dropped one leaves just the header
    // and the terminator.
    const std::string lists = row.kept ? "pixel\nlist:  1\n" + points(1, row.length, 1) + "-1 -1\n" : "pixel\n-1 -1\n";
    cases.push_back({row.name, args, {{"m.pgm", run_with_sum(row.length, row.weight)}}, 0, "", "", {{"out", lists}}});
  }
  run_cases(cases);
}

// Two diamonds sharing a pixel: the closed walk round them leaves (3, 2)
// without a neighbour, and it becomes a list of one pixel.
TEST(PixchainRun, ClosedPassListOfOnePixel) {
  // The diamonds meet at (2, 3). The walk takes the left side of the upper one, passes through the
  // shared pixel and goes round the lower one, using six pixels of 100. The neighbours of (3, 2)
  // are then both used up. Its value of 77 identifies it in the summary and the stats.
  const std::string map = map_of(5, 7, {{2, 1, 100}, {1, 2, 100}, {3, 2, 77}, {2, 3, 100}, {1, 4, 100}, {3, 4, 100}, {2, 5, 100}});
  run_cases({
      {"summary", {"-i", "m.pgm", "-o", "out"}, {{"m.pgm", map}}, 0, "", "",
          {{"out", "super\nlist:\nline: 0.0 6 100 6 100\nline: 0.0 1 77 1 77\nendl:\nendf:\n"}}},
      {"stats", {"-n", "-i", "m.pgm", "-o", "out"}, {{"m.pgm", map}}, 0, "", "", {{"out", "006 100\n001 077\n"}}},
      {"kept by -d", {"-i", "m.pgm", "-o", "out", "-d", "0", "0", "1", "0"}, {{"m.pgm", map}}, 0, "", "",
          {{"out", "pixel\nlist:  1\n   2    1\n   1    2\n   2    3\n   1    4\n   2    5\n   3    4\n-1 0\nlist:  2\n   3    2\n-1 -1\n"}}},
  });
}

// A note on standard output, then a failure on standard error: seen through
// 2>&1 in the order they were written.
TEST(PixchainRun, StreamsInTheOrderWritten) {
  // With the streams merged, the whole text is expected in the standard output field and the error
  // field stays empty. If the note were still held in a buffer when the error was written, the two
  // would arrive the other way round.
  Case rejected{"note, then a rejected option", {"-a", "2", "-x"}, {}, 255, "aspect ratio is: 2.000000\nunknown option -x\n" + kUsage, "", {}};
  rejected.merge_streams = true;
  Case bad_depth{"note, then a bad map", {"-a", "2", "-i", "m.pgm", "-o", "out"}, {{"m.pgm", "P5 1 1 7\nx"}}, 255,
      "aspect ratio is: 2.000000\nERROR: depth = 7; (instead of 255)\n", "", {{"out", "<absent>"}}};
  bad_depth.merge_streams = true;
  run_cases({rejected, bad_depth});
}

TEST(PixchainRun, AspectRatioInBothPasses) {
  // The run lies in row 5 and the ring in rows 3 to 5, so an aspect of 2 puts odd rows on a half,
  // where the two passes round differently. The open pass writes 5 / 2 = 2.5 as 2. The closed pass
  // turns 3 / 2 = 1.5 into 2 and 5 / 2 = 2.5 into 3, while row 4 gives exactly 2.
  const std::string map = run_and_ring(5, 3);
  const std::string ring = "   8    2\n   7    2\n   8    3\n   9    2\n";
  run_cases({
      {"integer form: the open pass's 2.5 goes to even", {"-a", "2", "-i", "m.pgm", "-o", "out", "-d", "0", "0", "1", "0"}, {{"m.pgm", map}}, 0,
          "aspect ratio is: 2.000000\n", "", {{"out", "pixel\nlist:  1\n   2    2\n   3    2\n   4    2\n-1 0\nlist:  2\n" + ring + "-1 -1\n"}}},
      {"real form shows the fraction", {"-a", "2", "-f", "-i", "m.pgm", "-o", "out", "-d", "0", "0", "1", "0"}, {{"m.pgm", map}}, 0,
          "aspect ratio is: 2.000000\n", "",
          {{"out", "pixel_float\nlist:  1\n2.000000 2.500000\n3.000000 2.500000\n4.000000 2.500000\n-1 0\nlist:  2\n" + ring + "-1 -1\n"}}},
      // round2 gives the largest int, which is 2^31 again as a float.
      {"aspect 0 gives infinite rows", {"-a", "0", "-f", "-i", "m.pgm", "-o", "out", "-d", "0", "0", "1", "0"}, {{"m.pgm", map}}, 0,
          "aspect ratio is: 0.000000\n", "",
          {{"out",
              "pixel_float\nlist:  1\n2.000000 inf\n3.000000 inf\n4.000000 inf\n-1 0\nlist:  2\n"
              "   8 2147483648\n   7 2147483648\n   8 2147483648\n   9 2147483648\n-1 -1\n"}}},
  });
}

// The map has to be read completely before the output is opened. Otherwise writing over the input
// would destroy it first, and the truncated map, with 2 of its 16 bytes, would cost the existing
// output its contents. Writes to /dev/full fail for lack of space; so short a text may sit in a
// buffer until it is flushed, so the result of the flush or close counts too.
TEST(PixchainRun, FilesAndFailures) {
  const std::string both = run_and_ring(2, 2);
  const std::string summary = "super\nlist:\nline: 0.0 3 100 3 100\nline: 0.0 4 90 4 90\nendl:\nendf:\n";
  run_cases({
      {"input replaced by the output", {"-i", "m.pgm", "-o", "m.pgm"}, {{"m.pgm", both}}, 0, "", "", {{"m.pgm", summary}}},
      {"missing input creates nothing", {"-i", "absent.pgm", "-o", "out"}, {}, 255, "cant open absent.pgm\n", "", {{"out", "<absent>"}}},
      {"directory as input", {"-i", ".", "-o", "out"}, {}, 255, "cant open .\n", "", {{"out", "<absent>"}}},
      {"bad input leaves the output untouched", {"-i", "m.pgm", "-o", "out"}, {{"m.pgm", "P5 4 4 255\nab"}, {"out", "precious"}}, 255,
          "ERROR: premature end of file - image too big?\n", "", {{"out", "precious"}}},
      {"bad depth", {"-i", "m.pgm", "-o", "out"}, {{"m.pgm", "P5 1 1 65535\nab"}}, 255, "", "ERROR: depth = 65535; (instead of 255)\n",
          {{"out", "<absent>"}}},
      {"output cannot be created", {"-i", "m.pgm", "-o", "no/such/dir/out"}, {{"m.pgm", both}}, 255,
          "file no/such/dir/out cannot be created - aborting\n", "", {}},
      {"full disk is a failure", {"-i", "m.pgm", "-o", "/dev/full"}, {{"m.pgm", both}}, 255, "", "write error on /dev/full\n", {}},
  });
}

// Many small curves on 4096 x 4096, so that the bands are used, not the
// fallback: every mode's bytes with PIXCHAIN_THREADS are those of one
// thread; a value that is no count is refused before the map is read.
TEST(PixchainRun, ThreadsGiveTheBytesOfOneThread) {
  test::TempDir dir;
  test::write_file(dir.file("m.pgm"), test::random_curves_pgm(4096, 4096, 24000, 7));
  const std::string pixchain = test::program_path("pixchain");
  for (const std::vector<std::string>& mode :
      std::vector<std::vector<std::string>>{{}, {"-n"}, {"-c"}, {"-d", "0", "0", "1", "0"}, {"-f", "-a", "1.5", "-D", "60", "10"}}) {
    // The lists go to standard output, where the runner captures them, so the two results can be
    // compared in memory without files.
    std::vector<std::string> args = {pixchain, "-i", "m.pgm", "-o", "/dev/stdout"};
    args.insert(args.end(), mode.begin(), mode.end());
    std::vector<std::string> one = args, four = args;
    // env reads leading NAME=value words as settings, so the variable must stand before the
    // program's name. It applies to that one process and leaves the test's own environment
    // unchanged.
    one.insert(one.begin(), "PIXCHAIN_THREADS=1");
    four.insert(four.begin(), "PIXCHAIN_THREADS=4");
    const test::Result expected = test::run("/usr/bin/env", one, dir.path());
    ASSERT_EQ(expected.status, 0) << expected.err;
    // Without this, two empty outputs would compare equal and the test would pass without having
    // seen any lists.
    ASSERT_GT(expected.out.size(), 1000u);
    const test::Result threaded = test::run("/usr/bin/env", four, dir.path());
    EXPECT_EQ(threaded.status, 0);
    // Compared as a plain truth value, so that a mismatch does not print both large outputs; the
    // mode's first option names the case.
    EXPECT_TRUE(expected.out == threaded.out) << (mode.empty() ? "summary" : mode[0]);
  }
  // none.pgm is not there, and a missing map is reported on standard output. The empty output
  // checked below thus shows that the value was refused first. "4x" makes sure that digits
  // followed by other text do not pass as 4.
  for (const char* bad : {"0", "-2", "four", "4x"}) {
    const test::Result refused = test::run("/usr/bin/env", {std::string("PIXCHAIN_THREADS=") + bad, pixchain, "-i", "none.pgm", "-o", "out"},
        dir.path());
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.err, std::string("pixchain: bad value for PIXCHAIN_THREADS: ") + bad + " (a count from 1)\n");
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
