// pixthresh against the three-step route it replaces, and pixplot's SVG.
#include <cstdlib>
#include <regex>

#include "tests/support.hpp"

namespace {

struct Route {
  const char* map;
  std::vector<std::string> pixchain_flags;  // also given to pixthresh
  std::string factor;
};

TEST(Pixthresh, SameFilesAsTheThreeStepRoute) {
  const std::string data = std::string(PIX_SOURCE_DIR);
  const Route routes[] = {
      {"/samples/camera.pgm", {}, "2"},          {"/tests/data/horse.pgm", {}, "2"},
      {"/tests/data/brick.pgm", {}, "1.5"},      {"/samples/camera.pgm", {"-a", "2"}, "2"},
      {"/tests/data/brick.pgm", {"-c"}, "2"},    {"/tests/data/horse.pgm", {"-f", "-a", "0.7"}, "0.5"},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(std::string(route.map) + " " + (route.pixchain_flags.empty() ? "" : route.pixchain_flags[0]));
    test::TempDir dir;
    const std::string d = dir.path().string(), map = data + route.map;
    const std::string name = std::filesystem::path(map).stem().string();

    std::vector<std::string> args = {"-m", route.factor};
    args.insert(args.end(), route.pixchain_flags.begin(), route.pixchain_flags.end());
    args.insert(args.end(), {map, "out"});
    const test::Result one = test::run(test::program_path("pixthresh"), args, d);
    ASSERT_EQ(one.status, 0) << one.err;

    std::vector<std::string> summary = {"-i", map, "-o", "s.super"};
    summary.insert(summary.end(), route.pixchain_flags.begin(), route.pixchain_flags.end());
    ASSERT_EQ(test::run(test::program_path("pixchain"), summary, d).status, 0);
    const test::Result line = test::run(test::program_path("cutline"), {"s.super", route.factor}, d);
    ASSERT_EQ(line.status, 0);
    std::vector<std::string> decide = {"-i", map, "-o", "s.lists"};
    decide.insert(decide.end(), route.pixchain_flags.begin(), route.pixchain_flags.end());
    decide.push_back("-d");
    for (const std::string& w : test::split_words(line.out)) decide.push_back(w);
    ASSERT_EQ(test::run(test::program_path("pixchain"), decide, d).status, 0);

    EXPECT_TRUE(test::same_text(dir.read("s.super"), dir.read("out/" + name + ".super")));
    EXPECT_TRUE(test::same_text(dir.read("s.lists"), dir.read("out/" + name + ".lists")));
    EXPECT_NE(one.out.find("decision line: " + line.out), std::string::npos) << one.out;
    if (route.pixchain_flags.empty()) {
      ASSERT_EQ(test::run(test::program_path("pixdraw"), {"-i", "s.lists", "-m", map, "-o", "s.kept.pgm"}, d).status, 0);
      EXPECT_EQ(dir.read("s.kept.pgm"), dir.read("out/" + name + ".kept.pgm"));
    }
    EXPECT_NE(dir.read("out/" + name + ".svg").find("</svg>"), std::string::npos);
  }
}

// Dashes of two pixels on a grid: far more lists than cutline takes.
std::string many_lists_map(int side) {
  std::string raster(static_cast<size_t>(side * side), '\0');
  int k = 0;
  for (int y = 1; y + 1 < side; y += 3)
    for (int x = 1; x + 2 < side; x += 3, ++k) {
      raster[static_cast<size_t>(y * side + x)] = static_cast<char>(1 + k % 200);
      raster[static_cast<size_t>(y * side + x + 1)] = static_cast<char>(1 + (k * 7) % 250);
    }
  return test::pgm_bytes(side, side, raster);
}

TEST(Pixthresh, NoRecordLimit) {
  test::TempDir dir;
  dir.write("grid.pgm", many_lists_map(1000));
  const test::Result r = test::run(test::program_path("pixthresh"), {"grid.pgm", "out"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("lists traced: 110889\n"), std::string::npos) << r.out;
  const test::Result cut = test::run(test::program_path("cutline"), {"out/grid.super", "2"}, dir.path().string());
  EXPECT_EQ(cut.status, 255);
  EXPECT_EQ(cut.out, "ERROR: too many points\n");
}

const std::string kThreshUsage =
    "usage: pixthresh [-m median_factor] [-a ratio] [-c] [-f] EDGEMAP OUTDIR\n"
    "   -m    median factor of the decision line (default: 2)\n"
    "   -a    input aspect ratio (y/x), as for pixchain\n"
    "   -c    find closed lists only\n"
    "   -f    floating point outputs (default is integers)\n"
    "writes OUTDIR/NAME.super, NAME.lists, NAME.kept.pgm and NAME.svg\n";

TEST(Pixthresh, Failures) {
  const std::string map = test::pgm_bytes(4, 4, std::string(16, '\0'));
  test::run_cases("pixthresh", {
      {"missing input", {"absent.pgm", "out"}, {}, 255, "cant open absent.pgm\n", "", {{"out", "<absent>"}}},
      {"unreadable map", {"m.pgm", "out"}, {{"m.pgm", "P5 4 4 255\nab"}}, 255, "ERROR: premature end of file - image too big?\n", "",
       {{"out", "<absent>"}}},
      {"bad magic", {"m.pgm", "out"}, {{"m.pgm", "P6 4 4 255\n"}}, 255, "", "ERROR: image is not correct PGM format\n", {{"out", "<absent>"}}},
      {"folder cannot be created", {"m.pgm", "file/out"}, {{"m.pgm", map}, {"file", "x"}}, 255, "", "cannot create file/out\n", {}},
      {"files cannot be written", {"m.pgm", "/dev/full/x"}, {{"m.pgm", map}}, 255, "", "cannot create /dev/full/x\n", {}},
      {"one path", {"only-one"}, {}, 255, "", "pixthresh: need an edge map and an output folder\n" + kThreshUsage, {}},
      {"three paths", {"m.pgm", "out", "more"}, {{"m.pgm", map}}, 255, "", "pixthresh: need an edge map and an output folder\n" + kThreshUsage,
       {{"out", "<absent>"}}},
      {"trailing option without its value", {"m.pgm", "out", "-m"}, {{"m.pgm", map}}, 255, "",
       "pixthresh: missing value for option -m\n" + kThreshUsage, {{"out", "<absent>"}}},
      {"unknown option", {"-x", "m.pgm", "out"}, {{"m.pgm", map}}, 255, "", "pixthresh: unknown option -x\n" + kThreshUsage,
       {{"out", "<absent>"}}},
  });
}

// The whole summary of the sample, its counts checked once against a plain
// reading of the rules; options may follow the paths; the plot is the one
// pixplot draws from the same files.
TEST(Pixthresh, WholeSummaryAndPlot) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  const std::string map = std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm";
  const test::Result r = test::run(test::program_path("pixthresh"), {map, "out", "-m", "2"}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(test::same_text("lists traced: 1191\nlists kept: 451\npixels in kept lists: 9354 of 12222 (76.5%)\n"
                              "decision line: 0.000000 12.000000 8.000000 9.000000\n"
                              "wrote out/camera.super out/camera.lists out/camera.kept.pgm out/camera.svg\n",
                              r.out));
  ASSERT_EQ(test::run(test::program_path("pixplot"), {"-d", "0", "12", "8", "9", "-k", "out/camera.lists", "out/camera.super", "p.svg"}, d).status, 0);
  EXPECT_TRUE(test::same_text(dir.read("p.svg"), dir.read("out/camera.svg")));
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Pixplot, StructureOfThePlot) {
  test::TempDir dir;
  dir.write("s.super", "super\nlist:\nline: 0.0 1 50 1 50\nline: 0.0 10 100 10 100\nline: 0.0 100 200 100 200\nendl:\nendf:\n");
  dir.write("k.lists", "pixel\nlist:  2\n   1    1\n-1 -1\n");
  const std::string d = dir.path().string();
  ASSERT_EQ(test::run(test::program_path("pixplot"), {"-d", "0", "60", "100", "160", "-k", "k.lists", "s.super", "p.svg"}, d).status, 0);
  const std::string svg = dir.read("p.svg");
  EXPECT_EQ(count(svg, "<circle cx"), 3u + 2u);  // three dots and the legend's two
  EXPECT_NE(svg.find("3 lists: 1 kept, 2 dropped"), std::string::npos);
  // The length axis spans 1 .. 100 (two decades), the magnitude axis 0 .. 255.
  EXPECT_NE(svg.find(">100</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">1000</text>"), std::string::npos);
  EXPECT_NE(svg.find(">250</text>"), std::string::npos);
  // Dots: length 1 at the left edge (x 70), length 100 at the right (x 780);
  // mean 255 at the top (y 50), 0 at the bottom (y 460).
  EXPECT_NE(svg.find("<circle cx=\"70.0\" cy=\"379.6\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<circle cx=\"780.0\" cy=\"138.4\""), std::string::npos);
  // The line: mean = length + 60, from (1, 61) to (100, 160).
  std::smatch ends;
  ASSERT_TRUE(std::regex_search(svg, ends, std::regex("points=\"([0-9.]+),([0-9.]+) .* ([0-9.]+),([0-9.]+) \"")));
  EXPECT_EQ(ends[1].str() + "," + ends[2].str(), "70.0,361.9");
  EXPECT_EQ(ends[3].str() + "," + ends[4].str(), "780.0,202.7");

  if (!have("xmllint") || !have("rsvg-convert")) GTEST_SKIP() << "xmllint or rsvg-convert missing (Debian: libxml2-utils, librsvg2-bin)";
  EXPECT_EQ(std::system(("xmllint --noout '" + dir.file("p.svg") + "'").c_str()), 0);
  EXPECT_EQ(std::system(("rsvg-convert '" + dir.file("p.svg") + "' -o '" + dir.file("p.png") + "'").c_str()), 0);
  EXPECT_TRUE(dir.exists("p.png"));
}

const std::string kPlotUsage =
    "usage: pixplot [-d xx1 yy1 xx2 yy2 | -D med_mag dev [-F fact]] [-k LISTS] SUPER OUT.svg\n"
    "   -d    draw pixchain's linear decision (the four numbers cutline prints)\n"
    "   -D    draw pixchain's significance decision; -F its factor (default: 2.0)\n"
    "   -k    the pixel list file of the kept lists: kept and dropped dots in two colours\n"
    "         (record k of a summary is list k: use a summary written without -c)\n";

TEST(Pixplot, Failures) {
  const std::string cut = "super\nlist:\nendl:\n", good = "super\nlist:\nendl:\nendf:\n";
  test::run_cases("pixplot", {
      {"one path", {"s.super"}, {{"s.super", good}}, 255, "", "pixplot: need a super file and an output file\n" + kPlotUsage, {{"p.svg", "<absent>"}}},
      {"-d short of values", {"-d", "1", "s.super", "p.svg"}, {{"s.super", good}}, 255, "",
       "pixplot: missing value for option -d\n" + kPlotUsage, {{"p.svg", "<absent>"}}},
      {"unknown option", {"-x", "s.super", "p.svg"}, {{"s.super", good}}, 255, "", "pixplot: unknown option -x\n" + kPlotUsage,
       {{"p.svg", "<absent>"}}},
      {"super file cut short", {"s.super", "p.svg"}, {{"s.super", cut}}, 255, "ERROR: end of file before endf: - aborting\n", "",
       {{"p.svg", "<absent>"}}},
      {"missing super file", {"absent", "p.svg"}, {}, 255, "cant open absent\n", "", {{"p.svg", "<absent>"}}},
      {"missing list file", {"-k", "absent", "s.super", "p.svg"}, {{"s.super", good}}, 255, "", "pixplot: cannot open absent\n",
       {{"p.svg", "<absent>"}}},
      {"bad list file", {"-k", "k", "s.super", "p.svg"}, {{"s.super", good}, {"k", "pixel\n"}}, 255, "",
       "pixplot: k:2: file ends without its terminator \"-1 -1\"\n", {{"p.svg", "<absent>"}}},
  });
}

// Whole plots of three records, checked once by eye, in each of the three
// kinds of decision and with and without the kept lists.
TEST(Pixplot, WholePlots) {
  const std::string super = "super\nlist:\nline: 0.0 1 50 1 50\nline: 0.0 10 100 10 100\nline: 0.0 100 200 100 200\nendl:\nendf:\n";
  const std::string kept = "pixel\nlist:  2\n   1    1\n-1 0\nlist:  3\n   1    1\n-1 -1\n";
  const struct {
    const char* golden;
    std::vector<std::string> args;
  } plots[] = {
      {"plot-linear-kept.svg", {"-d", "0", "60", "100", "160", "-k", "k.lists"}},
      {"plot-linear.svg", {"-d", "0", "60", "100", "160"}},
      {"plot-significance-default-factor.svg", {"-D", "80", "20"}},
      {"plot-significance-factor-kept.svg", {"-F", "0.5", "-D", "80", "20", "-k", "k.lists"}},
      {"plot-none.svg", {}},
  };
  for (const auto& plot : plots) {
    SCOPED_TRACE(plot.golden);
    test::TempDir dir;
    dir.write("s.super", super);
    dir.write("k.lists", kept);
    std::vector<std::string> args = plot.args;
    args.insert(args.end(), {"s.super", "p.svg"});
    const test::Result r = test::run(test::program_path("pixplot"), args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(test::matches_golden(plot.golden, dir.read("p.svg")));
  }
}

}  // namespace
