// pixplot: the structure of its SVG, the density of many lists, its
// failures, and whole plots against golden files.
#include <cstdlib>
#include <regex>
#include <string>

#include <unistd.h>

#include "tests/support.hpp"

namespace {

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
  EXPECT_NE(svg.find(">s.super: 3 lists: 1 kept, 2 dropped</text>"), std::string::npos);
  EXPECT_NE(svg.find(">kept when mean magnitude &gt; 60.000000 + 1.000000 x length</text>"), std::string::npos);
  EXPECT_NE(svg.find(">decision line</text>"), std::string::npos);
  // The length axis spans 1 .. 100 (two decades); the magnitude axis fits
  // the means 50 .. 200 with 5 % to spare, ticks every 20.
  EXPECT_NE(svg.find(">100</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">1000</text>"), std::string::npos);
  EXPECT_NE(svg.find(">200</text>"), std::string::npos);
  EXPECT_NE(svg.find(">60</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">40</text>"), std::string::npos);
  // Dots: length 1 at the left edge (x 80), length 100 at the right (x 780);
  // mean 42.5 at the bottom (y 480), 207.5 at the top (y 70).
  EXPECT_NE(svg.find("<circle cx=\"80.0\" cy=\"461.4\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<circle cx=\"780.0\" cy=\"88.6\""), std::string::npos);
  // The line: mean = length + 60, from (1, 61) to (100, 160).
  std::smatch ends;
  ASSERT_TRUE(std::regex_search(svg, ends, std::regex("points=\"([0-9.]+),([0-9.]+) .* ([0-9.]+),([0-9.]+) \"")));
  EXPECT_EQ(ends[1].str() + "," + ends[2].str(), "80.0,434.0");
  EXPECT_EQ(ends[3].str() + "," + ends[4].str(), "780.0,188.0");

  if (!have("xmllint") || !have("rsvg-convert")) GTEST_SKIP() << "xmllint or rsvg-convert missing (Debian: libxml2-utils, librsvg2-bin)";
  EXPECT_EQ(std::system(("xmllint --noout '" + dir.file("p.svg") + "'").c_str()), 0);
  EXPECT_EQ(std::system(("rsvg-convert '" + dir.file("p.svg") + "' -o '" + dir.file("p.png") + "'").c_str()), 0);
  EXPECT_TRUE(dir.exists("p.png"));
}

// Many lists become a binned density: the file stays within its bound at any
// count and still renders.
TEST(Pixplot, DensityOfManyLists) {
  test::TempDir dir;
  std::string super = "super\nlist:\n", kept = "pixel\n";
  const int records = 120000;
  for (int i = 1; i <= records; ++i) {
    const int64_t length = 2 + (int64_t{i} * 7919) % 3000, mean = 1 + (int64_t{i} * 104729) % 255;
    super += "line: 0.0 " + std::to_string(length) + " " + std::to_string(mean) + " " + std::to_string(length) + " " + std::to_string(mean) + "\n";
    if (i % 3 == 0) kept += std::string(kept.size() > 6 ? "-1 0\n" : "") + "list:  " + std::to_string(i) + "\n   1    1\n";
  }
  dir.write("s.super", super + "endl:\nendf:\n");
  dir.write("k.lists", kept + "-1 -1\n");
  const test::Result r = test::run(test::program_path("pixplot"), {"-d", "0", "100", "1000", "50", "-k", "k.lists", "s.super", "p.svg"},
      dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = dir.read("p.svg");
  EXPECT_LT(svg.size(), 2u << 20);
  EXPECT_EQ(count(svg, "<circle cx"), 2u);  // the legend's only
  EXPECT_NE(svg.find("<g class=\"kept density\""), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"dropped density\""), std::string::npos);
  EXPECT_NE(svg.find(">s.super: 120000 lists: 40000 kept, 80000 dropped</text>"), std::string::npos);
  // The whole plot, drawn once and looked at: the squares' places and shades.
  EXPECT_EQ(test::sha256_of_file(dir.file("p.svg")), "364c5de6b12baa4148752b0a27e4c4c1f0ed13ff2248f7b93b4c88f80168e003");
  if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert missing (Debian: librsvg2-bin)";
  EXPECT_EQ(std::system(("rsvg-convert '" + dir.file("p.svg") + "' -o '" + dir.file("p.png") + "'").c_str()), 0);
  EXPECT_TRUE(dir.exists("p.png"));
}

// The usage text as the program gives it, which a bad command line follows.
const std::string& plot_usage() {
  static const std::string text = test::run(test::program_path("pixplot"), {"--help"}, ".").out;
  return text;
}

TEST(Pixplot, Failures) {
  const std::string cut = "super\nlist:\nendl:\n", good = "super\nlist:\nendl:\nendf:\n";
  test::run_cases("pixplot", {
                                 {"one path", {"s.super"}, {{"s.super", good}}, 255, "",
                                     "pixplot: need a super file and an output file\n" + plot_usage(), {{"p.svg", "<absent>"}}},
                                 {"-d short of values", {"-d", "1", "s.super", "p.svg"}, {{"s.super", good}}, 255, "",
                                     "pixplot: missing value for option -d\n" + plot_usage(), {{"p.svg", "<absent>"}}},
                                 {"unknown option", {"-x", "s.super", "p.svg"}, {{"s.super", good}}, 255, "",
                                     "pixplot: unknown option -x\n" + plot_usage(), {{"p.svg", "<absent>"}}},
                                 {"-d not a number", {"-d", "0", "12", "x8", "9", "s.super", "p.svg"}, {{"s.super", good}}, 255, "",
                                     "pixplot: bad value for -d: x8 (a number)\n" + plot_usage(), {{"p.svg", "<absent>"}}},
                                 {"-F not finite", {"-D", "1", "2", "-F", "inf", "s.super", "p.svg"}, {{"s.super", good}}, 255, "",
                                     "pixplot: bad value for -F: inf (a number)\n" + plot_usage(), {{"p.svg", "<absent>"}}},
                                 {"standard input twice", {"-k", "-", "-", "p.svg"}, {{"s.super", good}}, 255, "",
                                     "pixplot: standard input can be read once only\n" + plot_usage(), {{"p.svg", "<absent>"}}},
                                 {"super file cut short", {"s.super", "p.svg"}, {{"s.super", cut}}, 255,
                                     "ERROR: end of file before endf: - aborting\n", "", {{"p.svg", "<absent>"}}},
                                 {"missing super file", {"absent", "p.svg"}, {}, 255, "cant open absent\n", "", {{"p.svg", "<absent>"}}},
                                 {"the plot would replace the super file", {"s.super", "s.super"}, {{"s.super", good}}, 255, "",
                                     "pixplot: output s.super would overwrite the input s.super\n", {{"s.super", good}}},
                                 {"missing list file", {"-k", "absent", "s.super", "p.svg"}, {{"s.super", good}}, 255, "",
                                     "pixplot: cannot open absent\n", {{"p.svg", "<absent>"}}},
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

namespace {

std::string plot_of(const std::string& name, const std::string& super) {
  test::TempDir dir;
  dir.write(name, super);
  const test::Result r = test::run(test::program_path("pixplot"), {name, "p.svg"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  return dir.read("p.svg");
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return "<no " + from + ">";
  return text.substr(start, text.find(to, start) - start);
}

const std::string kThreeRecords = "super\nlist:\nline: 0.0 1 50 1 50\nline: 0.0 10 100 10 100\nline: 0.0 100 200 100 200\nendl:\nendf:\n";

}  // namespace

// The rule above the plot is the decision pixchain takes from the same
// numbers: -d's line has yy1 for its intercept whatever xx1 is.
TEST(Pixplot, TheRuleIsPixchainsDecision) {
  const struct {
    std::vector<std::string> decision;
    std::string rule;
  } cases[] = {
      {{"-d", "5", "10", "105", "60"}, "kept when mean magnitude &gt; 10.000000 + 0.500000 x length"},
      {{"-d", "0", "90", "20", "70"}, "kept when mean magnitude &gt; 90.000000 - 1.000000 x length"},
      {{"-d", "5", "5", "5", "5"}, "kept: none (the decision line has no slope)"},
      {{"-D", "80", "20", "-F", "1.5"}, "kept when mean magnitude &gt; 80.000000 + 20.000000 x 1.500000 / sqrt(length)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    test::TempDir dir;
    dir.write("s.super", kThreeRecords);
    std::vector<std::string> args = c.decision;
    args.insert(args.end(), {"s.super", "p.svg"});
    ASSERT_EQ(test::run(test::program_path("pixplot"), args, dir.path().string()).status, 0);
    const std::string rule = between(dir.read("p.svg"), "<text class=\"rule\"", "</text>");
    EXPECT_EQ(rule.substr(rule.find('>') + 1), c.rule);
  }
}

// The title names the file as it is where it is a character, escaped for
// XML, and with U+FFFD for each byte that is no part of a character.
TEST(Pixplot, TheTitleIsTheNameAsXmlText) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> names[] = {
      {"a&b<c>\"d\".super", "a&amp;b&lt;c&gt;&quot;d&quot;.super"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\t.super", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\t.super"},  // 2, 3 and 4 bytes
      {"\x01x.super", "x.super"}, {"\xC0\xAF.super", fffd + fffd + ".super"},                            // overlong
      {"\xED\xA0\x80.super", fffd + fffd + fffd + ".super"},                                             // a surrogate
      {"\xEF\xBF\xBE.super", fffd + fffd + fffd + ".super"},                                             // U+FFFE
      {"\xF4\x90\x80\x80.super", fffd + fffd + fffd + fffd + ".super"},                                  // beyond U+10FFFF
      {"s.super\xE2\x82", "s.super" + fffd + fffd},                                                      // cut short
  };
  for (const auto& [name, shown] : names) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(between(plot_of(name, kThreeRecords), "font-size=\"16\">", "</text>"), "font-size=\"16\">" + shown + ": 3 lists");
  }
}

// The axes span every record, whichever comes first in the file.
TEST(Pixplot, TheAxesHoldEveryRecordInAnyOrder) {
  const std::string ascending = between(plot_of("s.super", kThreeRecords), "<g class=\"ticks\"", "</g>");
  const std::string lowest_in_the_middle = "super\nlist:\nline: 0.0 10 100 10 100\nline: 0.0 1 50 1 50\nline: 0.0 100 200 100 200\nendl:\nendf:\n";
  const std::string highest_first = "super\nlist:\nline: 0.0 100 200 100 200\nline: 0.0 1 50 1 50\nline: 0.0 10 100 10 100\nendl:\nendf:\n";
  EXPECT_EQ(between(plot_of("s.super", lowest_in_the_middle), "<g class=\"ticks\"", "</g>"), ascending);
  EXPECT_EQ(between(plot_of("s.super", highest_first), "<g class=\"ticks\"", "</g>"), ascending);
}

// A list file that names lists the super file does not have marks none.
TEST(Pixplot, KeptListsBeyondTheSuperFileMarkNothing) {
  test::TempDir dir;
  dir.write("s.super", kThreeRecords);
  dir.write("k.lists", "pixel\nlist:  1000000\n   1    1\n-1 0\nlist:  0\n   1    1\n-1 -1\n");
  const test::Result r = test::run(test::program_path("pixplot"), {"-k", "k.lists", "s.super", "p.svg"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(dir.read("p.svg").find(">s.super: 3 lists: 0 kept, 3 dropped</text>"), std::string::npos);
}

// Another name of the input, a hard link, is the input all the same.
TEST(Pixplot, AHardLinkToTheInputIsTheInput) {
  test::TempDir dir;
  dir.write("s.super", kThreeRecords);
  ASSERT_EQ(::link(dir.file("s.super").c_str(), dir.file("same.svg").c_str()), 0);
  const test::Result r = test::run(test::program_path("pixplot"), {"s.super", "same.svg"}, dir.path().string());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "pixplot: output same.svg would overwrite the input s.super\n");
  EXPECT_EQ(dir.read("s.super"), kThreeRecords);
}

// Ticks every step from the first multiple in the range to the last, both
// ends of the axis included (here -1 to 20, with -0 written 0).
TEST(Pixplot, TheTicksReachBothEndsOfTheAxis) {
  const std::string svg = plot_of("s.super", "super\nlist:\nline: 0.0 1 0 1 0\nline: 0.0 10 19 10 19\nendl:\nendf:\n");
  std::string labels;
  const std::regex label("text-anchor=\"end\">(-?[0-9]+)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), label); it != std::sregex_iterator(); ++it) labels += (*it)[1].str() + " ";
  EXPECT_EQ(labels, "0 2 4 6 8 10 12 14 16 18 20 ");
}

// Up to 20000 lists each is a dot; one more and the plot shows density.
TEST(Pixplot, DotsUpTo20000ListsThenDensity) {
  for (const int records : {20000, 20001}) {
    SCOPED_TRACE(records);
    std::string super = "super\nlist:\n";
    for (int i = 0; i < records; ++i) super += "line: 0.0 1 1 " + std::to_string(2 + i % 50) + " " + std::to_string(10 + i % 200) + "\n";
    const std::string svg = plot_of("s.super", super + "endl:\nendf:\n");
    EXPECT_EQ(svg.find("density\"") != std::string::npos, records > 20000);
  }
}

// A list whose length is the axis's last decade lies on the frame's edge:
// its square is the last bin's, inside the frame.
TEST(Pixplot, DensitySquaresStayInsideTheFrame) {
  std::string super = "super\nlist:\n";
  for (int i = 0; i < 20001; ++i) super += "line: 0.0 1 1 " + std::to_string(i % 2 ? 100 : 1 + i % 50) + " " + std::to_string(i % 256) + "\n";
  const std::string svg = plot_of("s.super", super + "endl:\nendf:\n");
  const std::regex square("<rect x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\" fill-opacity");
  size_t squares = 0, at_the_right_edge = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator(); ++it, ++squares) {
    const double x = std::stod((*it)[1]), y = std::stod((*it)[2]), w = std::stod((*it)[3]), h = std::stod((*it)[4]);
    EXPECT_GE(x, 80.0);
    EXPECT_LE(x + w, 780.05) << (*it)[0];
    EXPECT_GE(y, 70.0);
    EXPECT_LE(y + h, 480.05) << (*it)[0];
    at_the_right_edge += x + w > 779.95;
  }
  EXPECT_GT(squares, 100u);
  EXPECT_GT(at_the_right_edge, 10u);  // the lists of length 100
}
