// pixthresh against the three-step route it replaces.
#include <algorithm>
#include <map>
#include <sstream>

#include "tests/support.hpp"

namespace {

// One comparison to make. The map is a path below the source folder and starts with a slash, since
// it is appended to that folder's name as it stands.
struct Route {
  const char* map;
  std::vector<std::string> pixchain_flags;  // also given to pixthresh
  // Kept as text because it goes unchanged to two programs: after -m to pixthresh and as the
  // second argument of cutline. Both then parse the same characters, "1.5" for instance.
  std::string factor;
};

// Runs pixthresh once, then pixchain, cutline and pixchain again on the same map in the same
// temporary folder, and compares the files. The route's files are named s.*, while pixthresh
// writes below out/, so neither side can overwrite the other.
TEST(Pixthresh, SameFilesAsTheThreeStepRoute) {
  const std::string data = std::string(PIX_SOURCE_DIR);
  // The first three rows use plain runs with two factors; the last three add the flags that change
  // the tracing, so that a flag lost on its way through pixthresh shows as a difference in the
  // files.
  const Route routes[] = {
      {"/samples/camera.pgm", {}, "2"},
      {"/tests/data/horse.pgm", {}, "2"},
      {"/tests/data/brick.pgm", {}, "1.5"},
      {"/samples/camera.pgm", {"-a", "2"}, "2"},
      {"/tests/data/brick.pgm", {"-c"}, "2"},
      {"/tests/data/horse.pgm", {"-f", "-a", "0.7"}, "0.5"},
  };
  for (const Route& route : routes) {
    // The trace names the map and the first flag only: the last row reads "/tests/data/horse.pgm
    // -f", without its -a 0.7.
    SCOPED_TRACE(std::string(route.map) + " " + (route.pixchain_flags.empty() ? "" : route.pixchain_flags[0]));
    test::TempDir dir;
    const std::string d = dir.path().string(), map = data + route.map;
    // Outputs take the map's file name without folder or extension: camera.pgm becomes
    // out/camera.super and so on.
    const std::string name = std::filesystem::path(map).stem().string();

    std::vector<std::string> args = {"-m", route.factor};
    args.insert(args.end(), route.pixchain_flags.begin(), route.pixchain_flags.end());
    args.insert(args.end(), {map, "out"});
    const test::Result one = test::run(test::program_path("pixthresh"), args, d);
    // ASSERT and not EXPECT, as the comparisons below would only add noise when there are no files
    // to read.
    ASSERT_EQ(one.status, 0) << one.err;

    // The first pixchain run has no -d, as the decision line is not known yet: it writes the super
    // file from which cutline works that line out.
    std::vector<std::string> summary = {"-i", map, "-o", "s.super"};
    summary.insert(summary.end(), route.pixchain_flags.begin(), route.pixchain_flags.end());
    ASSERT_EQ(test::run(test::program_path("pixchain"), summary, d).status, 0);
    const test::Result line = test::run(test::program_path("cutline"), {"s.super", route.factor}, d);
    ASSERT_EQ(line.status, 0);
    // The second run needs the same flags as the first. With others it would trace other lists
    // than those the decision line was computed from.
    std::vector<std::string> decide = {"-i", map, "-o", "s.lists"};
    decide.insert(decide.end(), route.pixchain_flags.begin(), route.pixchain_flags.end());
    decide.push_back("-d");
    // Each word cutline prints becomes an argument of its own after -d, which is why -d is pushed
    // last. For the camera sample these would be the four numbers 0.000000 12.000000 8.000000
    // 9.000000.
    for (const std::string& w : test::split_words(line.out)) decide.push_back(w);
    ASSERT_EQ(test::run(test::program_path("pixchain"), decide, d).status, 0);

    EXPECT_TRUE(test::same_text(dir.read("s.super"), dir.read("out/" + name + ".super")));
    EXPECT_TRUE(test::same_text(dir.read("s.lists"), dir.read("out/" + name + ".lists")));
    // The summary has to repeat cutline's output character for character, so the formatting of the
    // numbers is checked along with their values.
    EXPECT_NE(one.out.find("decision line: " + line.out), std::string::npos) << one.out;
    // pixdraw is given no flags here, only the lists and the map as read, so the kept map is
    // compared for the rows without flags alone.
    if (route.pixchain_flags.empty()) {
      ASSERT_EQ(test::run(test::program_path("pixdraw"), {"-i", "s.lists", "-m", map, "-o", "s.kept.pgm"}, d).status, 0);
      EXPECT_EQ(dir.read("s.kept.pgm"), dir.read("out/" + name + ".kept.pgm"));
    }
    // Only the closing tag is looked for, which shows that the plot was written to its end. Its
    // full content is compared with pixplot's in WholeSummaryAndPlot.
    EXPECT_NE(dir.read("out/" + name + ".svg").find("</svg>"), std::string::npos);
  }
}

// The kept map four pixels at a time and the last one to three alone (and
// the pixels read, 64 at a time and the rest alone): on maps whose width
// leaves every remainder, the route's map and the map's count.
TEST(Pixthresh, AKeptMapOfAnyWidthIsTheRoutes) {
  // Divided by four these widths leave 1, 2, 3 and 0, so every length of the tail is met, the
  // empty one included.
  for (int width : {201, 202, 203, 204}) {
    SCOPED_TRACE(width);
    test::TempDir dir;
    const std::string d = dir.path().string();
    const std::string map = test::random_curves_pgm(width, 120, 60, static_cast<uint32_t>(width));
    dir.write("m.pgm", map);
    const test::Result one = test::run(test::program_path("pixthresh"), {"m.pgm", "out"}, d);
    ASSERT_EQ(one.status, 0);
    // The raster is the last width x 120 bytes of the file, one byte a pixel, 24120 for width 201.
    // Taking it from the end avoids parsing the header.
    const std::string raster = map.substr(map.size() - static_cast<size_t>(width) * 120);
    // The test is for "not zero" and not "above zero": where char is signed, a magnitude over 127
    // is negative here and would be missed.
    const auto set = static_cast<size_t>(std::count_if(raster.begin(), raster.end(), [](char c) { return c != 0; }));
    // The words on both sides of the number pin it down. Without them a count of 512 would also be
    // found inside 1512.
    EXPECT_NE(one.out.find("edge pixels: " + std::to_string(set) + " read,"), std::string::npos) << one.out;
    ASSERT_EQ(test::run(test::program_path("pixchain"), {"-i", "m.pgm", "-o", "s.super"}, d).status, 0);
    // pixthresh was given no -m above, so the kept maps agree only as long as its default factor
    // acts like the 2 passed here. Changing that default means changing this argument.
    const test::Result line = test::run(test::program_path("cutline"), {"s.super", "2"}, d);
    std::vector<std::string> decide = {"-i", "m.pgm", "-o", "s.lists", "-d"};
    for (const std::string& w : test::split_words(line.out)) decide.push_back(w);
    ASSERT_EQ(test::run(test::program_path("pixchain"), decide, d).status, 0);
    ASSERT_EQ(test::run(test::program_path("pixdraw"), {"-i", "s.lists", "-m", "m.pgm", "-o", "s.kept.pgm"}, d).status, 0);
    EXPECT_EQ(dir.read("s.kept.pgm"), dir.read("out/m.kept.pgm"));
  }
}

// Dashes of two pixels on a grid: far more lists than cutline takes.
std::string many_lists_map(int side) {
  // The raster starts as all zeros, the background, and the loops set the dashes only.
  std::string raster(static_cast<size_t>(side * side), '\0');
  // k numbers the dashes across the rows and is advanced by the inner loop, so it runs on from one
  // row to the next and varies the magnitudes.
  int k = 0;
  // Steps of three leave one empty column and two empty rows between dashes, so no two touch. For
  // side 1000 both x and y take 333 values, from 1 to 997, which gives 333 x 333 = 110889 dashes.
  for (int y = 1; y + 1 < side; y += 3)
    for (int x = 1; x + 2 < side; x += 3, ++k) {
      // Adding 1 after the remainder keeps the values in 1 to 200 here and 1 to 250 below. A zero
      // would erase the pixel and break the dash, and the count of lists with it.
      raster[static_cast<size_t>(y * side + x)] = static_cast<char>(1 + k % 200);
      raster[static_cast<size_t>(y * side + x + 1)] = static_cast<char>(1 + (k * 7) % 250);
    }
  return test::pgm_bytes(side, side, raster);
}

// The same super file is used twice: pixthresh must get through all the lists, and cutline must
// refuse the file pixthresh wrote. The second half proves that the grid really is beyond the
// limit.
TEST(Pixthresh, NoRecordLimit) {
  test::TempDir dir;
  dir.write("grid.pgm", many_lists_map(1000));
  const test::Result r = test::run(test::program_path("pixthresh"), {"grid.pgm", "out"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  // The count follows from the grid: 110889 dashes of two pixels, each traced as one open list.
  // Another side or step in many_lists_map changes it.
  EXPECT_NE(r.out.find("lists: 110889 traced (110889 open, 0 closed)"), std::string::npos) << r.out;
  const test::Result cut = test::run(test::program_path("cutline"), {"out/grid.super", "2"}, dir.path().string());
  // cutline reports this failure on standard output, so the text is looked for in out and not in
  // err.
  EXPECT_EQ(cut.status, 255);
  EXPECT_EQ(cut.out, "ERROR: too many points\n");
}

// The usage text as the program gives it, which a bad command line follows.
const std::string& thresh_usage() {
  // The program runs once, at the first call, and the text is kept until the tests end, so the
  // returned reference stays valid for every case in the table.
  static const std::string usage = test::run(test::program_path("pixthresh"), {"--help"}, ".").out;
  return usage;
}

// A failing map is 1, a bad command line 2: never 255, which stops xargs.
TEST(Pixthresh, Failures) {
  // A valid map of 4 x 4 empty pixels. The option cases use it so that the command line is what
  // fails and not the map.
  const std::string map = test::pgm_bytes(4, 4, std::string(16, '\0'));
  // Each row gives a name, the arguments, the files to put in place, the status, both output
  // streams and the files expected afterwards; one row adds a file for standard input. Most rows
  // demand that "out" is absent: the fault has to be found before the folder is created. Rows with
  // status 2 expect the usage text after the message, rows with status 1 the message alone.
  test::run_cases("pixthresh",
      {
          {"missing input", {"absent.pgm", "out"}, {}, 1, "", "pixthresh: absent.pgm: cant open absent.pgm\n", {{"out", "<absent>"}}},
          {"unreadable map", {"m.pgm", "out"}, {{"m.pgm", "P5 4 4 255\nab"}}, 1, "",
              "pixthresh: m.pgm: ERROR: premature end of file - image too big?\n", {{"out", "<absent>"}}},
          {"bad magic", {"m.pgm", "out"}, {{"m.pgm", "P7 4 4 255\n"}}, 1, "", "pixthresh: m.pgm: ERROR: image is not correct PGM format\n",
              {{"out", "<absent>"}}},
          {"a photograph for a map", {"photo.jpg", "out"}, {{"photo.jpg", "\xFF\xD8\xFF\xE0\0\x10JFIF"}}, 1, "",
              "pixthresh: photo.jpg: a JPEG photograph, not a PGM edge map (use -e to detect its edges first)\n", {{"out", "<absent>"}}},
          {"a colour PPM for a map", {"c.ppm", "out"}, {{"c.ppm", "P6 4 4 255\n"}}, 1, "",
              "pixthresh: c.ppm: a PPM image, not a PGM edge map (use -e to detect its edges first)\n", {{"out", "<absent>"}}},
          {"a photograph on standard input", {"-", "out"}, {{"p.png", "\x89PNG\r\n\x1a\n"}}, 1, "",
              "pixthresh: /dev/stdin: a PNG image, not a PGM edge map (use -e to detect its edges first)\n", {{"out", "<absent>"}}, "p.png"},
          {"-e on no photograph", {"-e", "t.png", "out"}, {{"t.png", "text\n"}}, 1, "",
              "pixthresh: t.png: not an image of a known format (PGM, PPM, PNG, JPEG or TIFF)\n", {{"out", "<absent>"}}},
          {"-e on a photograph cut short", {"-e", "c.ppm", "out"}, {{"c.ppm", "P6\n4 4 255\nxx"}}, 1, "",
              "pixthresh: c.ppm: file cut short: fewer samples than the header promises\n", {{"out", "<absent>"}}},
          {"folder cannot be created", {"m.pgm", "file/out"}, {{"m.pgm", map}, {"file", "x"}}, 1, "",
              "pixthresh: m.pgm: cannot create file/out (Not a directory)\n", {}},
          {"files cannot be written", {"m.pgm", "/dev/full/x"}, {{"m.pgm", map}}, 1, "",
              "pixthresh: m.pgm: cannot create /dev/full/x (Not a directory)\n", {}},
          {"one path", {"only-one"}, {}, 2, "", "pixthresh: need at least one edge map and an output folder\n" + thresh_usage(), {}},
          {"trailing option without its value", {"m.pgm", "out", "-m"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: missing value for option -m\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"unknown option", {"-x", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "", "pixthresh: unknown option -x\n" + thresh_usage(),
              {{"out", "<absent>"}}},
          {"-m not a number", {"-m", "abc", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -m: abc (a number)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-a half a number", {"-a", "2x", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "", "pixthresh: bad value for -a: 2x (a number)\n" + thresh_usage(),
              {{"out", "<absent>"}}},
          {"-a zero would write infinite rows", {"-a", "0", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -a: 0 (a positive number)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-a negative would write rows above the map", {"-a", "-1", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -a: -1 (a positive number)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-s beyond the largest sigma", {"-e", "-s", "1e7", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -s: 1e7 (at most 100)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-E names no detector", {"-e", "-E", "canny", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -E: canny (learned or fast)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-k for the learned detector", {"-e", "-k", "3", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: -s and -k are the fast detector's (-E fast)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-m and -D at once", {"-m", "3", "-D", "20", "75", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: give -m or -D, not both\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-D without its second value", {"m.pgm", "out", "-D", "20"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: missing values for option -D (med_mag dev)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-O names an unknown output", {"-O", "super,pdf,,lists", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: unknown outputs for -O: 'pdf' '' (the outputs are super lists kept.pgm svg csv overlay.png curves.svg geojson "
              "edges.pgm)\n" +
                  thresh_usage(),
              {{"out", "<absent>"}}},
          {"-O edges.pgm without -e", {"-O", "edges.pgm", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: the output edges.pgm is made by -e only\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-S negative", {"-S", "-1", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -S: -1 (pixels, 0 or more)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-j zero", {"-j", "0", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "", "pixthresh: bad value for -j: 0 (a count from 1)\n" + thresh_usage(),
              {{"out", "<absent>"}}},
          {"output folder -", {"m.pgm", "-"}, {{"m.pgm", map}}, 2, "", "pixthresh: the output folder cannot be standard output\n" + thresh_usage(),
              {}},
          {"standard input twice", {"-", "-", "out"}, {}, 2, "", "pixthresh: standard input can be read once only\n" + thresh_usage(),
              {{"out", "<absent>"}}},
          {"-W zero", {"-W", "0", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -W: 0 (a count from 1 to 100)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"-W too wide", {"-W", "101", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for -W: 101 (a count from 1 to 100)\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"--report without its page", {"m.pgm", "out", "--report"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: missing value for option --report\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"--report to standard output", {"--report", "-", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: bad value for --report: the page needs a file name\n" + thresh_usage(), {{"out", "<absent>"}}},
          {"--report over an input", {"--report", "m.pgm", "m.pgm", "out"}, {{"m.pgm", map}}, 2, "",
              "pixthresh: the report m.pgm would overwrite the input m.pgm\n" + thresh_usage(), {{"out", "<absent>"}, {"m.pgm", map}}},
          {"--report cannot be created", {"-q", "--report", "file/index.html", "m.pgm", "out"}, {{"m.pgm", map}, {"file", "x"}}, 1, "",
              "pixthresh: cannot create file/index.html (Not a directory)\n", {{"file", "x"}}},
      });
}

// The whole summary of the sample, its counts checked once against a plain
// reading of the rules; options may follow the paths; the plot is the one
// pixplot draws from the same files.
TEST(Pixthresh, WholeSummaryAndPlot) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  const std::string map = std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm";
  // Here -m stands after the two paths, while the other tests put it before them: both orders have
  // to parse.
  const test::Result r = test::run(test::program_path("pixthresh"), {map, "out", "-m", "2"}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The numbers hold together: 15229 - 3007 = 12222 pixels, 1182 + 9 = 451 + 740 = 1191 lists, and
  // 9354 / 12222 = 76.5%. The rule is the line through (0, 12) and (8, 9), of slope -3/8 = -0.375,
  // so a list of length 16 is kept when its mean is above 6.
  EXPECT_TRUE(test::same_text("map: " + map +
                                  "\n"
                                  "edge pixels: 15229 read, 3007 removed by preparation, 12222 traced\n"
                                  "lists: 1191 traced (1182 open, 9 closed), 451 kept, 740 dropped\n"
                                  "pixels in kept lists: 9354 of 12222 (76.5%)\n"
                                  "decision line: 0.000000 12.000000 8.000000 9.000000\n"
                                  "rule: kept when mean magnitude > 12.000000 - 0.375000 x length\n"
                                  "wrote out/camera.super out/camera.lists out/camera.kept.pgm out/camera.svg out/camera.csv "
                                  "out/camera.overlay.png\n",
      r.out));
  // pixplot gets the decision line as the summary printed it, and the lists file through -k, so
  // the plot is redrawn from pixthresh's own outputs.
  ASSERT_EQ(test::run(test::program_path("pixplot"), {"-d", "0", "12", "8", "9", "-k", "out/camera.lists", "out/camera.super", "p.svg"}, d).status,
      0);
  // The two plots differ in the title alone: pixplot names the super file it read, pixthresh the
  // map. The title is changed before the comparison, and all other bytes have to agree.
  EXPECT_EQ(test::replace_all(dir.read("p.svg"), "camera.super:", "camera.pgm:"), dir.read("out/camera.svg"));

  // With -c the summary counts the closed lists only, as the plot does.
  const test::Result closed = test::run(test::program_path("pixthresh"), {"-c", map, "closed"}, d);
  ASSERT_EQ(closed.status, 0) << closed.err;
  // The totals tie in with the full run: 12078 pixels in open lists and 144 in closed ones make
  // the 12222 traced. The percentage is taken of the closed pixels only, 94 / 144 = 65.3%.
  EXPECT_NE(closed.out.find("lists: 9 closed (1182 open lists of 12078 pixels left out by -c), 5 kept, 4 dropped\n"
                            "pixels in kept lists: 94 of 144 (65.3%)\n"),
      std::string::npos)
      << closed.out;
  EXPECT_NE(dir.read("closed/camera.svg").find(">camera.pgm: 9 lists: 5 kept, 4 dropped</text>"), std::string::npos);
}

// One row per record of the super file, in its order, with the same length
// and mean; kept as the pixel list file says; first and last points as it
// prints them.
TEST(Pixthresh, TableOfTheCurves) {
  // A plain run, one with other tracing options and one with closed lists only, so that the table
  // is checked against super files of different content.
  const struct {
    const char* map;
    std::vector<std::string> flags;
  } runs[] = {{"/samples/camera.pgm", {}}, {"/tests/data/horse.pgm", {"-f", "-a", "0.7"}}, {"/tests/data/brick.pgm", {"-c"}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.map);
    test::TempDir dir;
    std::vector<std::string> args = run.flags;
    args.insert(args.end(), {std::string(PIX_SOURCE_DIR) + run.map, "out"});
    ASSERT_EQ(test::run(test::program_path("pixthresh"), args, dir.path().string()).status, 0);
    const std::string name = std::filesystem::path(run.map).stem().string();
    // The three files are read side by side: lists is consumed first to fill the map below, then
    // super and table advance together, one record to one row.
    std::istringstream super(dir.read("out/" + name + ".super")), lists(dir.read("out/" + name + ".lists")), table(dir.read("out/" + name + ".csv"));
    // The kept lists and their first and last points, from the pixel list file.
    std::map<std::string, std::pair<std::string, std::string>> kept;
    // head holds the number of the list being read and is empty between lists; previous holds the
    // latest point as "x,y".
    std::string line, head, previous;
    // A small state machine. The lines "list: 3", "5 7", "6 7", "-1 0" give kept["3"] = {"5,7",
    // "6,7"}: the header opens a list, points update it and the end mark closes it.
    while (std::getline(lists, line)) {
      if (line.rfind("list:", 0) == 0) {
        // The number stays text, since it is looked up later by the text of the table's first
        // cell.
        head = test::split_words(line)[1];
      } else if (line == "-1 0" || line == "-1 -1") {
        // Only at the end mark is it known that the latest point was the last one. Clearing head
        // then makes the loop skip lines until the next header.
        if (!head.empty()) kept[head].second = previous;
        head.clear();
      } else if (!head.empty()) {
        // Only the first two words are used, so whatever follows the coordinates on a line does
        // not matter.
        const std::vector<std::string> xy = test::split_words(line);
        previous = xy[0] + "," + xy[1];
        // Set while still empty, so later points leave the first one alone. A list of one point
        // gets the same point as first and last.
        if (kept[head].first.empty()) kept[head].first = previous;
      }
    }
    ASSERT_TRUE(std::getline(table, line));
    // Table lines end in CR LF. getline takes off the line feed only, so the carriage return is
    // still there and is part of the check.
    EXPECT_EQ(line, "number,pass,length,sum,mean,kept,first_x,first_y,last_x,last_y\r");
    size_t rows = 0, kept_rows = 0;
    while (std::getline(super, line)) {
      // Lines that are not records are passed over without taking a row from the table, which
      // keeps the two files in step.
      if (line.rfind("line:", 0) != 0) continue;
      const std::vector<std::string> record = test::split_words(line);
      std::string row;
      // Taking exactly one row for each record is what checks the order: a missing or swapped row
      // puts the cells below beside the wrong record.
      ASSERT_TRUE(std::getline(table, row));
      ASSERT_EQ(row.back(), '\r');
      row.pop_back();
      std::vector<std::string> cells;
      std::istringstream split(row);
      // A plain split at commas, with no quoting. An empty last cell would not be counted, so the
      // size check below would catch it.
      for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
      ASSERT_EQ(cells.size(), 10u) << row;
      // The record's third and fourth words are length and mean. They are compared as text, so
      // both files must print them alike.
      EXPECT_EQ(cells[2], record[2]) << row;
      EXPECT_EQ(cells[4], record[3]) << row;
      // The mean is the whole-number quotient of sum and length, the fraction dropped: a sum of 25
      // over 2 pixels gives 12.
      EXPECT_EQ(std::stoll(cells[3]) / std::stoll(cells[2]), std::stoll(cells[4])) << row;
      // Only the -c run pins the pass, to "closed". In the other runs the cell is compared with
      // itself, so any value is accepted.
      EXPECT_EQ(cells[1], run.flags == std::vector<std::string>{"-c"} ? "closed" : cells[1]);
      // The pixel list file holds kept lists only, so being found there is what "kept" means for
      // this row.
      const auto k = kept.find(cells[0]);
      EXPECT_EQ(cells[5], k != kept.end() ? "1" : "0") << row;
      if (k != kept.end()) {
        EXPECT_EQ(cells[6] + "," + cells[7], k->second.first) << row;
        EXPECT_EQ(cells[8] + "," + cells[9], k->second.second) << row;
        ++kept_rows;
      }
      ++rows;
    }
    // The loop stops with the records, so a further row would go unnoticed without this read,
    // which has to fail.
    EXPECT_FALSE(std::getline(table, line)) << "rows beyond the records: " << line;
    // Catches a list in the pixel list file whose number appears in no row: the loop looks from
    // rows to lists and would not see it.
    EXPECT_EQ(kept_rows, kept.size());
    // Without a record the loop body would not run and the checks inside it would prove nothing.
    EXPECT_GT(rows, 0u);
  }
}

// A map of `lists` separate dashes of two pixels.
std::string dashes_map(int lists) {
  // Sixteen dashes fit in a row, three pixels apart, so dash 16 opens the second row at y = 5.
  const int side = 64;
  std::string raster(static_cast<size_t>(side * side), '\0');
  for (int k = 0; k < lists; ++k) {
    const int y = 2 + 3 * (k / 16), x = 2 + 3 * (k % 16);
    // The value is stored as one byte, so k = 19 gives 257 and is stored as 1. It must not come
    // out as zero: k = 78 would give 1024, a zero byte, so keep `lists` at 78 or fewer.
    raster[static_cast<size_t>(y * side + x)] = static_cast<char>(10 + 13 * k);
    raster[static_cast<size_t>(y * side + x + 1)] = static_cast<char>(20 + 7 * k);
  }
  return test::pgm_bytes(side, side, raster);
}

// The six outputs of `a` and `b` are the same bytes (the plot's title may
// name another map).
::testing::AssertionResult same_outputs(const test::TempDir& dir, const std::string& a, const std::string& b, const std::string& title_a = "",
    const std::string& title_b = "") {
  // Stops at the first output that differs and names both files, without printing their bytes.
  for (const char* suffix : {".super", ".lists", ".kept.pgm", ".svg", ".csv", ".overlay.png"}) {
    std::string left = dir.read(a + suffix);
    // The name is replaced only between ">" and ":", as it stands in the plot's title, so the same
    // name elsewhere is still compared as it is.
    if (!title_a.empty()) left = test::replace_all(left, ">" + title_a + ":", ">" + title_b + ":");
    if (left != dir.read(b + suffix)) return ::testing::AssertionFailure() << a << suffix << " differs from " << b << suffix;
  }
  return ::testing::AssertionSuccess();
}

// Each map is its own job: a bad one is named and the others are written;
// clashing names and outputs over inputs are refused for that map.
// A map of 16 Mpixel of many small curves: its bands traced at once and its
// outputs written at once, byte for byte as with one thread.
TEST(Pixthresh, EveryThreadCountWritesTheSameFiles) {
  test::TempDir dir;
  dir.write("m.pgm", test::random_curves_pgm(4096, 4096, 24000, 11));
  const std::string program = test::program_path("pixthresh");
  // The run with one thread is the reference. Each count has a folder of its own, out1, out3 and
  // out8, so all the results are there to compare afterwards.
  for (const char* threads : {"1", "3", "8"}) {
    const test::Result run = test::run(program, {"-q", "-t", threads, "m.pgm", std::string("out") + threads}, dir.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  for (const char* suffix : {".super", ".lists", ".kept.pgm", ".svg", ".csv", ".overlay.png"})
    for (const char* threads : {"3", "8"})
      EXPECT_TRUE(dir.read(std::string("out1/m") + suffix) == dir.read(std::string("out") + threads + "/m" + suffix)) << suffix << " -t " << threads;
  // The overlay drawn otherwise (by default its curves are 4 wide here).
  for (const char* threads : {"1", "8"}) {
    // Options that affect the overlay go with both the lowest and the highest thread count, since
    // the default drawing alone would not cover them.
    const test::Result run = test::run(program, {"-q", "-W", "7", "--kept-only", "-t", threads, "m.pgm", std::string("wide") + threads},
        dir.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_TRUE(dir.read("wide1/m.overlay.png") == dir.read("wide8/m.overlay.png"));
  // Shows that the options took effect. If they were ignored, the comparison above would still
  // pass.
  EXPECT_FALSE(dir.read("wide1/m.overlay.png") == dir.read("out1/m.overlay.png"));
  // The two options are for the overlay alone: the kept map has to stay that of the default run.
  EXPECT_TRUE(dir.read("wide1/m.kept.pgm") == dir.read("out1/m.kept.pgm"));
}

TEST(Pixthresh, Batches) {
  const std::string camera = test::read_file(std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm");
  // The header promises 4 x 4 = 16 samples and two follow, so reading fails after a header that is
  // in order.
  const std::string bad = "P5 4 4 255\nab";
  {
    SCOPED_TRACE("a bad map among good ones");
    test::TempDir dir;
    dir.write("a.pgm", dashes_map(5));
    dir.write("bad.pgm", bad);
    dir.write("b.pgm", dashes_map(9));
    // The bad map stands between two good ones, so b.pgm shows that the work goes on after a
    // failure.
    const test::Result r = test::run(test::program_path("pixthresh"), {"-q", "a.pgm", "bad.pgm", "b.pgm", "out"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // -q silences the summaries but neither the error nor the final count, and one failed map
    // makes the status of the whole batch 1.
    EXPECT_EQ(r.err, "pixthresh: bad.pgm: ERROR: premature end of file - image too big?\n3 maps: 2 written, 1 failed\n");
    EXPECT_TRUE(dir.exists("out/a.overlay.png") && dir.exists("out/b.overlay.png"));
    EXPECT_FALSE(dir.exists("out/bad.super"));
  }
  {
    SCOPED_TRACE("the same name twice");
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "x");
    std::filesystem::create_directories(dir.path() / "y");
    dir.write("x/m.pgm", dashes_map(5));
    dir.write("y/m.pgm", dashes_map(9));
    // Both maps would write out/m.*. The first on the command line gets the name and the second is
    // refused, so the order of the arguments decides.
    const test::Result r = test::run(test::program_path("pixthresh"), {"x/m.pgm", "y/m.pgm", "out"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        "pixthresh: y/m.pgm: writes out/m.* as x/m.pgm does already: give the maps distinct names\n"
        "2 maps: 1 written, 1 failed\n");
    EXPECT_EQ(r.out.rfind("map: x/m.pgm\n", 0), 0u) << r.out;
    EXPECT_NE(dir.read("out/m.super").find("line: 0.0 2 "), std::string::npos);
    // Seven lines are the summary of one map, from "map:" to "wrote". The refused map must add
    // none.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7);
  }
  {
    SCOPED_TRACE("an output over an input");
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "out");
    dir.write("out/m.svg", dashes_map(5));  // an edge map, whatever its name says
    // The default outputs include the plot, which for a map named m lands on out/m.svg, the input
    // itself.
    const test::Result r = test::run(test::program_path("pixthresh"), {"out/m.svg", "out"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixthresh: out/m.svg: output out/m.svg would overwrite the input out/m.svg\n");
    EXPECT_EQ(dir.read("out/m.svg"), dashes_map(5));
    // The super file does not clash with anything, yet it must be missing too: a map is refused as
    // a whole, before its first output is written.
    EXPECT_FALSE(dir.exists("out/m.super"));
  }
  {
    SCOPED_TRACE("-j 4 against -j 1, and standard input");
    test::TempDir dir;
    std::vector<std::string> maps;
    for (int i = 1; i <= 7; ++i) {
      maps.push_back("m" + std::to_string(i) + ".pgm");
      // The fourth map is broken, the sixth is the large sample and the others hold 3 to 21
      // dashes. Jobs of such unequal size may finish in another order than they started in.
      dir.write(maps.back(), i == 4 ? bad : i == 6 ? camera : dashes_map(3 * i));
    }
    std::vector<std::string> one = maps, four = {"-j", "4"};
    one.push_back("one");
    four.insert(four.end(), maps.begin(), maps.end());
    four.push_back("four");
    const test::Result serial = test::run(test::program_path("pixthresh"), one, dir.path().string());
    const test::Result parallel = test::run(test::program_path("pixthresh"), four, dir.path().string());
    EXPECT_EQ(serial.status, 1);
    EXPECT_EQ(parallel.status, 1);
    // Summaries come out in the order of the arguments whatever job ends first. The folder's name
    // is the only difference allowed, so it is replaced before comparing.
    EXPECT_EQ(test::replace_all(parallel.out, "four/", "one/"), serial.out);
    // The messages name the map and not the output folder, so they need no replacing.
    EXPECT_EQ(parallel.err, serial.err);
    for (int i = 1; i <= 7; ++i) {
      // The broken map has no outputs to compare.
      if (i == 4) continue;
      const std::string name = "m" + std::to_string(i);
      EXPECT_TRUE(same_outputs(dir, "four/" + name, "one/" + name));
    }
    // The sample comes in through standard input. With no file name to go by, the outputs are
    // called stdin.*.
    const test::Result piped = test::run(test::program_path("pixthresh"), {"-", "piped"}, dir.path().string(), dir.file("m6.pgm"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(same_outputs(dir, "piped/stdin", "one/m6", "stdin", "m6.pgm"));
  }
}

}  // namespace

namespace {

// Paths relative to the folder, those in subfolders included. The iterator's order is unspecified,
// hence the sort, and expected lists must be written in sorted order as well. Folders are not
// listed, so an empty one goes unseen.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// -O writes what it names and nothing else, its summary tells those, and
// the batch's check of outputs over inputs looks at those alone;
// super,lists are the three-step route's files.
TEST(Pixthresh, ChosenOutputsOnly) {
  test::TempDir dir;
  const std::string d = dir.path().string(), map = std::string(PIX_SOURCE_DIR) + "/tests/data/horse.pgm";
  const test::Result r = test::run(test::program_path("pixthresh"), {"-O", "super,lists", "-m", "1.5", map, "out"}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nwrote out/horse.super out/horse.lists\n"), std::string::npos) << r.out;
  // The exact list of files is compared, so an output written without being asked for fails the
  // test, not only a missing one.
  EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"horse.lists", "horse.super"}));
  ASSERT_EQ(test::run(test::program_path("pixchain"), {"-i", map, "-o", "s.super"}, d).status, 0);
  const test::Result line = test::run(test::program_path("cutline"), {"s.super", "1.5"}, d);
  std::vector<std::string> decide = {"-i", map, "-o", "s.lists", "-d"};
  for (const std::string& w : test::split_words(line.out)) decide.push_back(w);
  ASSERT_EQ(test::run(test::program_path("pixchain"), decide, d).status, 0);
  EXPECT_EQ(dir.read("s.super"), dir.read("out/horse.super"));
  EXPECT_EQ(dir.read("s.lists"), dir.read("out/horse.lists"));

  // In the table's order whatever -O's; the kept map without the overlay
  // is the default run's.
  const test::Result some = test::run(test::program_path("pixthresh"), {"-O", "geojson,kept.pgm,csv", map, "some"}, d);
  ASSERT_EQ(some.status, 0) << some.err;
  // -O named geojson first, but the "wrote" line has kept.pgm, csv and geojson, in the program's
  // own order.
  EXPECT_NE(some.out.find("\nwrote some/horse.kept.pgm some/horse.csv some/horse.geojson\n"), std::string::npos) << some.out;
  ASSERT_EQ(test::run(test::program_path("pixthresh"), {map, "all"}, d).status, 0);
  // Sorted by name because files_in sorts, so this order says nothing about the order of writing.
  EXPECT_EQ(files_in(dir.path() / "some"), (std::vector<std::string>{"horse.csv", "horse.geojson", "horse.kept.pgm"}));
  EXPECT_EQ(dir.read("some/horse.kept.pgm"), dir.read("all/horse.kept.pgm"));
  EXPECT_EQ(dir.read("some/horse.csv"), dir.read("all/horse.csv"));

  // An input named as an unchosen output is no conflict.
  std::filesystem::create_directories(dir.path() / "in");
  dir.write("in/m.svg", dashes_map(5));
  // Input and output share the folder "in", but only in/m.super is written. With the default
  // outputs this would be refused, as in Batches, for the plot in/m.svg.
  const test::Result beside = test::run(test::program_path("pixthresh"), {"-q", "-O", "super", "in/m.svg", "in"}, d);
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(dir.read("in/m.svg") == dashes_map(5));
  EXPECT_TRUE(dir.exists("in/m.super"));

  // The report links the outputs written, and no other.
  const test::Result page = test::run(test::program_path("pixthresh"), {"-q", "-O", "super,lists", "--report", "page/index.html", map, "page"}, d);
  ASSERT_EQ(page.status, 0) << page.err;
  const std::string html = dir.read("page/index.html");
  EXPECT_NE(html.find("href=\"horse.super\""), std::string::npos);
  EXPECT_NE(html.find("href=\"horse.lists\""), std::string::npos);
  EXPECT_EQ(html.find("href=\"horse.overlay.png\""), std::string::npos);
}

// --keep-folders keeps maps of one name apart below OUTDIR, absolute ones
// without their root; nothing is written above it. A batch ends with its
// count, under -q only when a map failed; one map has no such line.
TEST(Pixthresh, KeepFoldersAndTheLastLine) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directories(dir.path() / "x");
  std::filesystem::create_directories(dir.path() / "y/z");
  dir.write("x/m.pgm", dashes_map(5));
  dir.write("y/z/m.pgm", dashes_map(9));
  dir.write("m.pgm", dashes_map(3));
  dir.write("n.pgm", dashes_map(4));
  const std::string absolute = dir.file("x/m.pgm");
  // Five maps called m.pgm. The second path has to be reduced to y/z/m.pgm before its folder is
  // mirrored, and the last one leads above the current folder and must be refused without stopping
  // the others.
  const test::Result r = test::run(test::program_path("pixthresh"),
      {"--keep-folders", "-O", "super", "x/m.pgm", "./y/z/../z/m.pgm", "m.pgm", absolute, "../m.pgm", "out"}, d);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
      "pixthresh: ../m.pgm: its folder lies above the current one: --keep-folders writes below out only\n"
      "5 maps: 4 written, 1 failed\n");
  // relative_path takes off the root, so /tmp/t/x/m.pgm would be mirrored as out/tmp/t/x/m.super.
  const std::string mirrored = std::filesystem::path(absolute).parent_path().relative_path().string() + "/m.super";
  // The list has to be in sorted order, and the mirrored path is placed between "m.super" and
  // "x/m.super", where a path starting with tmp/ falls.
  EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"m.super", mirrored, "x/m.super", "y/z/m.super"}));
  // The two maps hold 9 and 5 dashes, so equal files would mean that one map's result had been
  // written in both places.
  EXPECT_NE(dir.read("out/y/z/m.super"), dir.read("out/x/m.super"));
  EXPECT_NE(r.out.find("wrote out/y/z/m.super\n"), std::string::npos) << r.out;
  // Where ../m.pgm would have put its super file if its folder had been followed out of OUTDIR.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "m.super"));

  // Each row is a command line with all that may appear on standard error. The last argument is
  // the output folder, different in each row, and serves as the trace.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } tallies[] = {
      {{"-q", "x/m.pgm", "n.pgm", "q"}, ""},
      {{"x/m.pgm", "n.pgm", "loud"}, "2 maps: 2 written, 0 failed\n"},
      {{"x/m.pgm", "one"}, ""},
      {{"-q", "nothing.pgm", "none"}, "pixthresh: nothing.pgm: cant open nothing.pgm\n"},
  };
  for (const auto& tally : tallies) {
    SCOPED_TRACE(tally.args.back());
    const test::Result t = test::run(test::program_path("pixthresh"), tally.args, d);
    EXPECT_EQ(t.err, tally.err);
  }
  // Last also where both streams go to one file.
  const test::Result merged = test::run(test::program_path("pixthresh"), {"x/m.pgm", "n.pgm", "merged"}, d, "/dev/null", true);
  // The count line alone is shorter than this, so the summaries must be in the merged text too.
  EXPECT_GT(merged.out.size(), 100u);
  // Searching back from the last character but one skips the final newline and finds the one
  // before it: in "a\nb\n" the search starts at 2, finds 1, and the last line is "b\n".
  EXPECT_EQ(merged.out.substr(merged.out.rfind('\n', merged.out.size() - 2) + 1), "2 maps: 2 written, 0 failed\n") << merged.out;
}

}  // namespace
