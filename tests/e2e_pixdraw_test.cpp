// pixdraw as a whole process, and its round trip with pixchain.
#include <set>

#include "codec/pgm.hpp"
#include "draw/draw.hpp"
#include "tests/support.hpp"

namespace {

// Two lists with the points (1, 1), (2, 2) and (3, 1). They are numbered 1 and 3 because pixchain
// leaves such gaps when it drops a list, and a reader must accept them. The text has eight lines,
// which the line numbers in the error cases build on.
const std::string kLists = "pixel\nlist:  1\n   1    1\n   2    2\n-1 0\nlist:  3\n   3    1\n-1 -1\n";
const std::string kPgmHead = "P5\n#created by Orlimax\n4 3\n255\n";

// Expected pixels in row order: in a picture 4 wide, (3, 1) is byte 1 * 4 + 3 = 7. Unlisted pixels
// are 0, and the points must lie inside the size given.
std::string raster(std::initializer_list<std::pair<int, int>> set, int width, int height, char value) {
  std::string r(static_cast<size_t>(width * height), '\0');
  for (auto [x, y] : set) r[static_cast<size_t>(y * width + x)] = value;
  return r;
}

TEST(PixdrawRun, Cases) {
  // Without a map to take magnitudes from, a listed point is drawn as 255.
  const std::string drawn = raster({{1, 1}, {2, 2}, {3, 1}}, 4, 3, '\xff');
  // A uniform 7 differs from both 0 and 255, so a drawn 7 can only have come from the map.
  const std::string map = test::pgm_bytes(4, 3, std::string(12, '\x07'));
  // Drawing with aspect 2 multiplies the rows back: 0.5 becomes row 1 and 1.0 becomes row 2,
  // undoing the division pixchain makes with the same option.
  const std::string real = "pixel_float\nlist:  1\n1.000000 0.500000\n2.000000 1.000000\n-1 -1\n";
  auto fails = [&](const char* name, const std::string& lists, const std::string& message) {
    return test::Case{name, {"-i", "l", "-W", "4", "-H", "3", "-o", "out.pgm"}, {{"l", lists}}, 255, "", message, {{"out.pgm", "<absent>"}}};
  };
  // The overwrite case names the map once as m.pgm and once as ./m.pgm, so comparing the two names
  // as text would not catch it; both refused cases also check that the input keeps its bytes. The
  // aspect case gives no -i, and its last field names the file fed to standard input.
  const std::vector<test::Case> cases = {
      {"size from -W -H", {"-i", "l", "-W", "4", "-H", "3", "-o", "out.pgm", "-r", "out.raw"}, {{"l", kLists}}, 0, "", "",
          {{"out.pgm", kPgmHead + drawn}, {"out.raw", drawn}}},
      {"magnitudes from the map", {"-i", "l", "-m", "m.pgm", "-o", "out.pgm"}, {{"l", kLists}, {"m.pgm", map}}, 0, "", "",
          {{"out.pgm", kPgmHead + raster({{1, 1}, {2, 2}, {3, 1}}, 4, 3, '\x07')}}},
      {"standard input, real form, aspect 2", {"-a", "2", "-W", "4", "-H", "3", "-o", "out.pgm"}, {{"l", real}}, 0, "", "",
          {{"out.pgm", kPgmHead + raster({{1, 1}, {2, 2}}, 4, 3, '\xff')}}, "l"},
      {"empty list file", {"-i", "l", "-W", "4", "-H", "3", "-r", "out.raw"}, {{"l", "pixel\n-1 -1\n"}}, 0, "", "",
          {{"out.raw", std::string(12, '\0')}}},
      {"the output would replace the map it draws from", {"-i", "l", "-m", "m.pgm", "-o", "./m.pgm"}, {{"l", kLists}, {"m.pgm", map}}, 255, "",
          "pixdraw: output ./m.pgm would overwrite the input m.pgm\n", {{"m.pgm", map}}},
      {"the output would replace the lists", {"-i", "l", "-W", "4", "-H", "3", "-r", "l"}, {{"l", kLists}}, 255, "",
          "pixdraw: output l would overwrite the input l\n", {{"l", kLists}}},
      fails("not a list file", "super\nlist:\n", "pixdraw: l:1: not a pixel list file (no \"pixel\" or \"pixel_float\" header)\n"),
      fails("empty file", "", "pixdraw: l:1: not a pixel list file (empty)\n"),
      fails("malformed point", "pixel\nlist:  1\n   1    x\n-1 -1\n", "pixdraw: l:3: malformed point line\n"),
      fails("list number beyond any integer", "pixel\nlist:  1e115\n   1    1\n-1 -1\n", "pixdraw: l:2: malformed list head\n"),
      fails("point outside", "pixel\nlist:  1\n   4    1\n-1 -1\n", "pixdraw: l:3: point outside the image\n"),
      fails("no terminator", "pixel\nlist:  1\n   1    1\n", "pixdraw: l:4: file ends without its terminator \"-1 -1\"\n"),
      fails("cut inside a point", "pixel\nlist:  1\n   1    1\n   2", "pixdraw: l:4: line without its newline (file cut short?)\n"),
      fails("points before a head", "pixel\n   1    1\n-1 -1\n", "pixdraw: l:2: expected a list head \"list:  N\"\n"),
      fails("data after the end", kLists + "x\n", "pixdraw: l:9: data after the terminator \"-1 -1\"\n"),
  };
  test::run_cases("pixdraw", cases);

  // Usage errors: the message, then the usage text --help gives; nothing written.
  const std::string usage = test::run(test::program_path("pixdraw"), {"--help"}, ".").out;
  // The list file is supplied in all these cases, so the refusal comes from the arguments and not
  // from a missing input.
  auto usage_error = [&](const char* name, std::vector<std::string> args, const std::string& first_line) {
    return test::Case{name, std::move(args), {{"l", kLists}}, 255, "", first_line + usage, {{"o", "<absent>"}}};
  };
  test::run_cases("pixdraw",
      {
          usage_error("no output", {"-i", "l", "-W", "4", "-H", "3"}, "pixdraw: no output: give -o or -r\n"),
          usage_error("no size", {"-i", "l", "-o", "o"}, "pixdraw: no size: give -m, or -W and -H\n"),
          usage_error("unknown option", {"-i", "l", "-x", "1", "-o", "o"}, "pixdraw: unknown option -x\n"),
          usage_error("an operand is no option", {"-i", "l", "-W", "4", "-H", "3", "-o", "o", "l"}, "pixdraw: unknown option l\n"),
          usage_error("bad size", {"-i", "l", "-W", "0", "-H", "3", "-o", "o"}, "pixdraw: bad value for -W: 0\n"),
          usage_error("missing value", {"-i", "l", "-o"}, "pixdraw: missing value for option -o\n"),
          usage_error("standard input twice", {"-i", "-", "-m", "-", "-o", "o"},
              "pixdraw: standard input can be read once only: give -i or -m a file\n"),
          usage_error("standard output twice", {"-i", "l", "-W", "4", "-H", "3", "-o", "-", "-r", "-"},
              "pixdraw: only one output can be standard output\n"),
      });
  // A ratio that is no positive finite number would put every point in row 0.
  std::vector<test::Case> ratios;
  // The usual C number parsers accept "nan" and "inf" and stop quietly before the x of "2x", so a
  // successful conversion alone is not enough to accept a ratio.
  for (const char* ratio : {"0", "-1", "abc", "2x", "nan", "inf", ""})
    ratios.push_back(usage_error(ratio, {"-i", "l", "-W", "4", "-H", "3", "-a", ratio, "-o", "o"},
        std::string("pixdraw: bad value for -a: ") + ratio + " (a positive number)\n"));
  test::run_cases("pixdraw", ratios);
}

// pixchain -d, then pixdraw -m on the same map: an edge map whose set pixels
// are exactly the listed points, each with its magnitude.
TEST(PixdrawRun, RoundTripWithPixchain) {
  test::TempDir dir;
  const std::string map = std::string(PIX_SOURCE_DIR) + "/tests/data/horse.pgm";
  const std::string d = dir.path().string();
  ASSERT_EQ(test::run(test::program_path("pixchain"), {"-i", map, "-o", "h.lists", "-D", "40", "10"}, d).status, 0);
  // The map gives the picture's size as well as the magnitudes, so no -W or -H is needed.
  ASSERT_EQ(test::run(test::program_path("pixdraw"), {"-i", "h.lists", "-m", map, "-o", "kept.pgm"}, d).status, 0);
  const pixchain::CharImage original = pixchain::read_pgm(map);
  const pixchain::CharImage kept = pixchain::read_pgm(dir.file("kept.pgm"));
  const pixchain::PixelListFile lists = pixchain::read_pixel_lists(dir.read("h.lists"), "h.lists");
  // A set, because the comparison below asks only whether a pixel is listed. Without -f or -a the
  // coordinates are whole numbers, so the conversion to int loses nothing.
  std::set<std::pair<int, int>> points;
  for (const pixchain::PixelList& list : lists.lists)
    for (const pixchain::ListPoint& p : list.points) points.insert({static_cast<int>(p.x), static_cast<int>(p.y)});
  // With no points, an all-black picture would pass the loop below and prove nothing.
  ASSERT_FALSE(points.empty());
  for (int y = 0; y < kept.height; ++y)
    for (int x = 0; x < kept.width; ++x) {
      const bool listed = points.count({x, y}) > 0;
      // The image is addressed by row and then column, the points by x and then y. Checking the
      // unlisted pixels for 0 as well catches anything drawn in the wrong place; the first
      // mismatch ends the test, so it does not print one message per pixel.
      ASSERT_EQ(kept.at(y, x), listed ? original.at(y, x) : 0) << x << "," << y;
    }
  // pixchain reads the picture back as an edge map.
  EXPECT_EQ(test::run(test::program_path("pixchain"), {"-i", "kept.pgm", "-o", "k.super"}, d).status, 0);
}

}  // namespace
