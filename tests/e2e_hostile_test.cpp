// Hostile inputs for every program: each ends with its message and status
// 255 (or a documented success), within the run guard's time and memory.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support.hpp"

namespace {

// Ends in a slash so that a file name can be appended directly.
const std::string kHostile = std::string(PIX_SOURCE_DIR) + "/tests/hostile/";

// A directory iterator gives no fixed order; sorting keeps the sequence of runs the same
// everywhere. A file added to the folder is picked up by the sweep over all programs without any
// change here.
std::vector<std::string> hostile_files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kHostile)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How each program is pointed at one input file.
struct Program {
  // Also the name test::program_path looks up, and what the sweep compares to choose the failure
  // status.
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything. The input
  // arrives as a full path, since each run starts in its own temporary folder.
  std::vector<std::string> (*args)(const std::string& input);
};

// The sweep looks for results under the names "out" and "outdir" only, so a new row must write to
// one of them or its leftovers go unnoticed. cutline has no output file and just prints.
const Program kPrograms[] = {
    {"pixchain",
        [](const std::string& in) {
          return std::vector<std::string>{"-i", in, "-o", "out"};
        }},
    {"cutline",
        [](const std::string& in) {
          return std::vector<std::string>{in, "2"};
        }},
    {"pixdraw",
        [](const std::string& in) {
          // No map is given with -m here, so the image size has to come from -W and -H.
          return std::vector<std::string>{"-i", in, "-W", "64", "-H", "64", "-o", "out"};
        }},
    {"pixplot",
        [](const std::string& in) {
          return std::vector<std::string>{in, "out"};
        }},
    {"pixthresh",
        [](const std::string& in) {
          return std::vector<std::string>{in, "outdir"};
        }},
};

// Success is accepted as well as failure, because a file that is bad for one program can be
// harmless to another. What is ruled out is any other status, such as one from a signal, and a
// failure that is silent or leaves output.
TEST(Hostile, EveryProgramOnEveryFileFailsCleanly) {
  for (const std::string& file : hostile_files()) {
    for (const Program& program : kPrograms) {
      SCOPED_TRACE(std::string(program.name) + " " + file);
      // A new folder for each run, so that an "out" found afterwards can only come from this
      // program and this file.
      test::TempDir dir;
      const test::Result r = test::run(test::program_path(program.name), program.args(kHostile + file), dir.path().string());
      // pixthresh reports a failed map with 1 (never 255, which stops xargs).
      const int failed = std::string(program.name) == "pixthresh" ? 1 : 255;
      ASSERT_TRUE(r.status == 0 || r.status == failed) << "status " << r.status << "\n" << r.err;
      if (r.status == failed) {
        // Either stream will do here, since the programs differ in where they report; the exact
        // stream is pinned in ExactMessages.
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << "a failure without a message";
        EXPECT_FALSE(dir.exists("out") || dir.exists("outdir")) << "output written for bad input";
      }
    }
  }
}

// Fixes the stream as well as the text: pixchain reports a short raster or a failed allocation on
// standard output, but header faults on standard error. Moving a message from one to the other
// breaks these cases.
TEST(Hostile, ExactMessages) {
  const std::string premature = "ERROR: premature end of file - image too big?\n";
  const std::string eof = "ERROR: end of file in PGM header\n";
  const std::string format = "ERROR: image is not correct PGM format\n";
  const std::string no_endf = "ERROR: end of file before endf: - aborting\n";
  const std::string alloc = "error occurred when allocating char image memory - aborting\n";
  // Builds a failing pixchain case named after its file: status 255, the given text on each
  // stream, and no "out" left behind.
  auto pix = [&](const char* file, const std::string& out, const std::string& err) {
    return test::Case{file, {"-i", kHostile + file, "-o", "out"}, {}, 255, out, err, {{"out", "<absent>"}}};
  };
  // Faults are told apart by the stage that notices them. A negative size fails at allocation, a
  // size larger than the data fails while the raster is read, and a depth other than 255 is
  // refused from the header. A zero size is no fault: it yields a summary with no records.
  test::run_cases("pixchain",
      {
          pix("empty", "", eof),
          pix("garbage.bin", "", format),
          pix("promise-1e10.pgm", premature, ""),
          pix("promise-2e31.pgm", premature, ""),
          pix("overflow-32bit.pgm", premature, ""),
          pix("overflow-int.pgm", premature, ""),
          pix("negative-width.pgm", alloc, ""),
          pix("negative-height.pgm", alloc, ""),
          pix("depth-254.pgm", "", "ERROR: depth = 254; (instead of 255)\n"),
          pix("depth-65535.pgm", "", "ERROR: depth = 65535; (instead of 255)\n"),
          pix("header-10000-no-newline.pgm", "", eof),
          pix("magic-10000-no-newline.pgm", "", format),
          pix("size-line-never-comes.pgm", "", eof),
          pix("truncated-raster.pgm", premature, ""),
          pix("extra-byte.pgm", "ERROR: extra characters in file - image too small?\n", ""),
          {"zero-size.pgm", {"-i", kHostile + "zero-size.pgm", "-o", "out"}, {}, 0, "", "", {{"out", "super\nlist:\nendl:\nendf:\n"}}},
      });
  // cutline's messages for bad data are on standard output, so standard error is expected to be
  // empty in each of these cases. A file that is accepted without records gives four zeros and
  // status 0.
  auto cut = [&](const char* file, int status, const std::string& out) { return test::Case{file, {kHostile + file, "2"}, {}, status, out, "", {}}; };
  test::run_cases("cutline", {
                                 cut("empty", 255, "not super data file - aborting\n"),
                                 cut("garbage.bin", 255, "not super data file - aborting\n"),
                                 cut("super-no-endf", 255, no_endf),
                                 cut("super-keyword-10000", 0, "0.000000 0.000000 0.000000 0.000000\n"),
                                 cut("super-keyword-10000-no-colon", 255, no_endf),
                             });
  // These messages name the program, the file and the line. The line number counts from 1 and
  // includes the two header lines, so a wrong count in the reader shows up here.
  test::run_cases("pixdraw",
      {
          {"cut in a point", {"-i", kHostile + "lists-cut-in-a-point", "-W", "9", "-H", "9", "-o", "out"}, {}, 255, "",
              "pixdraw: " + kHostile + "lists-cut-in-a-point:4: line without its newline (file cut short?)\n", {{"out", "<absent>"}}},
          {"huge point", {"-i", kHostile + "lists-huge-point", "-W", "9", "-H", "9", "-o", "out"}, {}, 255, "",
              "pixdraw: " + kHostile + "lists-huge-point:3: point outside the image\n", {{"out", "<absent>"}}},
      });
}

// A pipe has no size that the header's promise could be compared with. The reader has to find the
// end of the data itself, without first reserving what the header asks for.
TEST(Hostile, LyingHeaderThroughAPipe) {
  test::TempDir dir;
#ifdef PIX_SANITIZED
  // The address sanitizer reserves a huge address range at start, so ulimit -v cannot be used with
  // it. Its own cap on a single allocation stands in, and exceeding the cap ends the program
  // instead of returning null.
  const std::string guard = "export ASAN_OPTIONS=max_allocation_size_mb=256:allocator_may_return_null=0; ";
#else
  // ulimit -v counts in KiB, so this is 256 MiB of address space. It holds for the whole shell and
  // what it starts.
  const std::string guard = "ulimit -v 262144; ";
#endif
  // A pipeline's status is that of its last command, so $? here is pixchain's and not cat's.
  const std::string command = guard + "cat '" + kHostile + "promise-1e10.pgm' | '" + test::program_path("pixchain") + "' -i /dev/stdin -o '" +
                              dir.file("out") + "' >'" + dir.file("msg") + "'; echo $? >'" + dir.file("status") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.read("status"), "255\n");
  EXPECT_EQ(dir.read("msg"), "ERROR: premature end of file - image too big?\n");
}

// A header that never ends (through a pipe, so there is no size to check):
// refused after its first MiB, within a time limit, whatever it is made of.
TEST(Hostile, EndlessHeaderThroughAPipe) {
  test::TempDir dir;
  // Each source reaches a different part of the header reader: the space after the magic,
  // comments, blank lines and a number that keeps growing. The doubled backslashes leave a single
  // one for the shell's printf and tr.
  const struct {
    const char* name;
    std::string source;
  } inputs[] = {
      {"zeros after the magic", "(printf 'P5\\n'; cat /dev/zero)"},
      {"comment lines", "(printf 'P5\\n'; yes '# a comment')"},
      {"blank lines after the size", "(printf 'P5\\n3 3\\n'; yes '')"},
      {"digits of the depth", "(printf 'P5\\n3 3\\n'; tr '\\0' 9 </dev/zero)"},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    // If the reader never gave up, timeout would stop it and the status file would hold 124
    // instead of 255. The source's own complaints about the closed pipe are discarded so that they
    // cannot end up in the test log.
    const std::string command = "cd '" + dir.path().string() + "' && " + input.source + " 2>/dev/null | timeout 10 '" +
                                test::program_path("pixchain") + "' -i /dev/stdin -o out 2>err; echo $? >status";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("status"), "255\n");
    EXPECT_EQ(dir.read("err"), "ERROR: PGM header longer than 1048576 bytes\n");
    EXPECT_FALSE(dir.exists("out"));
  }
}

// The text readers hold a piece of their input, not all of it: an input
// without end fails at its first wrong word, and long inputs, valid or not,
// stream through a memory limit far below their size.
TEST(Hostile, TextReadersStreamTheirInput) {
  test::TempDir dir;
#ifdef PIX_SANITIZED
  // Slower under the sanitizers: a smaller stream, still past the limit.
  const std::string guard = "export ASAN_OPTIONS=max_allocation_size_mb=32:allocator_may_return_null=0; ", size = "40M";
#else
  // 64 MiB of address space against a stream of 128 MiB: a reader that kept its whole input would
  // run out of memory halfway.
  const std::string guard = "ulimit -v 65536; ", size = "128M";
#endif
  // A valid summary for the pixplot -k cases, where the file of points is the one under test.
  test::write_file(dir.file("cam.super"), "super\nlist:\nline: 0.0 3 40 3 40\nendl:\nendf:\n");
  // "list: 1" with its newline is 8 bytes and "1 1" with its newline is 4. Both divide the stream
  // size, so head cuts at the end of a line and the closing word starts on a line of its own.
  // Other repeated text needs the same care, or the last line would run into the terminator.
  const std::string many_heads = "(echo super; yes 'list: 1' | head -c " + size + "; echo endf:)";
  const std::string many_points = "(echo pixel; echo 'list:  1'; yes '1 1' | head -c " + size + "; echo '-1 -1')";
  const std::string zeros = "head -c " + size + " /dev/zero";
  // Rows with the input "true" pipe nothing, as the program opens /dev/zero by name. Where the
  // reader takes whole lines, endless zeros are one endless line and meet the 1 MiB bound; the
  // super readers stop at the first wrong word. The last row's line is 1000000 spaces and "1 1",
  // 1000004 bytes with its newline, just below 1048576.
  const struct {
    std::string input;  // piped to standard input
    const char* command;
    std::string out, err;
    int status;
  } cases[] = {
      {"true", "cutline /dev/zero 2", "not super data file - aborting\n", "", 255},
      {"true", "pixplot /dev/zero p.svg", "not super data file - aborting\n", "", 255},
      {"true", "pixdraw -i /dev/zero -W 2 -H 2 -o d.pgm", "", "pixdraw: /dev/zero:1: line longer than 1048576 bytes\n", 255},
      {"true", "pixplot -k /dev/zero cam.super p.svg", "", "pixplot: /dev/zero:1: line longer than 1048576 bytes\n", 255},
      {"cat /dev/zero", "cutline /dev/stdin 2", "not super data file - aborting\n", "", 255},
      {"(echo super; " + zeros + ")", "pixplot /dev/stdin p.svg", "ERROR: end of file before endf: - aborting\n", "", 255},
      {"(echo super; echo list:; echo 'line: 0.0 3 40 3 40'; " + zeros + ")", "cutline /dev/stdin 2", "ERROR: end of file before endf: - aborting\n",
          "", 255},
      {many_heads, "cutline /dev/stdin 2", "0.000000 0.000000 0.000000 0.000000\n", "", 0},
      {many_heads, "pixplot /dev/stdin p.svg", "", "", 0},
      {many_points, "pixdraw -W 3 -H 3 -o d.pgm", "", "", 0},
      {many_points, "pixplot -k /dev/stdin cam.super p.svg", "", "", 0},
      // A line within the bound is read, however long.
      {"(echo pixel; echo 'list:  1'; printf '%1000000s1 1\\n' ''; echo '-1 -1')", "pixdraw -W 3 -H 3 -o d.pgm", "", "", 0},
  };
  for (const auto& c : cases) {
    // The same commands recur with different inputs, so both are needed to tell the rows apart.
    SCOPED_TRACE(c.input + " | " + c.command);
    // An endless input is cut off by the pipe closing once the reader gives up.
    const std::string command = "cd '" + dir.path().string() + "' && " + guard + c.input + " 2>/dev/null | timeout 60 '" + test::program_path("") +
                                "'" + c.command + " >out 2>err; echo $? >status";
    // The quoted program folder ends right where the command's first word begins, and the shell
    // joins the two into one path. For this reason each command must start with a bare program
    // name.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("status"), std::to_string(c.status) + "\n");
    EXPECT_EQ(dir.read("out"), c.out);
    EXPECT_EQ(dir.read("err"), c.err);
  }
  // Several rows write d.pgm, and this reads what the last one left, so a new row that draws must
  // not be put after it. The point (1, 1) in a 3 by 3 image is byte 1 * 3 + 1 = 4 of the raster:
  // four zeros, 255, four zeros.
  const std::string drawn = dir.read("d.pgm");
  EXPECT_EQ(drawn.substr(drawn.size() - 9), std::string(4, '\0') + '\xff' + std::string(4, '\0'));
}

// The plot's size follows the number of records, never their values.
TEST(Hostile, PlotOfExtremeRecordsStaysSmall) {
  // Covers both ends of the 32-bit range, negative values and a range of zero width, where a tick
  // step derived from the values could become zero or overflow.
  const char* const records[] = {"3 2147483647", "2147483647 100000000", "-5 -2147483648", "0 0"};
  for (const char* record : records) {
    SCOPED_TRACE(record);
    test::TempDir dir;
    dir.write("s", std::string("super\nlist:\nline: 0.0 ") + record + " " + record + "\nendl:\nendf:\n");
    // The decision line is drawn too, so its coordinates have to share axes with the extreme
    // record.
    const test::Result r = test::run(test::program_path("pixplot"), {"-d", "0", "12", "8", "9", "s", "p.svg"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = dir.read("p.svg");
    EXPECT_LT(svg.size(), 8000u);
    size_t ticks = 0;
    // Counts the labels anchored at their end, searching on from one past each hit. A step that
    // did not grow with the range would produce a flood of them, and a collapsed range might
    // produce none.
    for (size_t at = svg.find("text-anchor=\"end\">"); at != std::string::npos; at = svg.find("text-anchor=\"end\">", at + 1)) ++ticks;
    EXPECT_LE(ticks, 12u);
    EXPECT_GE(ticks, 1u);
  }
}

// One record more than the 100000 that CutlineRun accepts. All records are equal here, so the
// limit depends on their number and not on how they differ.
TEST(Hostile, TooManyRecordsForCutline) {
  test::TempDir dir;
  std::string text = "super\nlist:\n";
  for (int i = 0; i < 100001; ++i) text += "line: 0.0 3 40 3 40\n";
  dir.write("s", text + "endl:\nendf:\n");
  const test::Result r = test::run(test::program_path("cutline"), {"s", "2"}, dir.path().string());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "ERROR: too many points\n");
}

// Every program on a full disk, and on an output in a folder that does not exist.
TEST(Hostile, OutputFaults) {
  const std::string map = std::string(PIX_SOURCE_DIR) + "/tests/data/horse.pgm";
  test::TempDir dir;
  const std::string d = dir.path().string();
  // Both inputs are made first, and the test stops if either run fails, since the faults below
  // would then report a missing input instead of a failed output.
  ASSERT_EQ(test::run(test::program_path("pixchain"), {"-i", map, "-o", "h.super"}, d).status, 0);
  ASSERT_EQ(test::run(test::program_path("pixchain"), {"-i", map, "-o", "h.lists", "-D", "30", "5"}, d).status, 0);
  // The expected stream is part of each case: pixdraw reports an output it cannot open on standard
  // error for -o but on standard output for -r. The output path must stay the last argument,
  // because the trace message uses args.back().
  struct Fault {
    const char* program;
    std::vector<std::string> args;
    std::string out, err;
  } faults[] = {
      {"pixchain", {"-i", map, "-o", "/dev/full"}, "", "write error on /dev/full\n"},
      {"pixchain", {"-i", map, "-o", "nodir/x"}, "file nodir/x cannot be created - aborting\n", ""},
      {"pixdraw", {"-i", "h.lists", "-m", map, "-o", "/dev/full"}, "", "write error on /dev/full\n"},
      {"pixdraw", {"-i", "h.lists", "-m", map, "-r", "/dev/full"}, "", "write error on /dev/full\n"},
      {"pixdraw", {"-i", "h.lists", "-m", map, "-o", "nodir/x"}, "", "cant open nodir/x\n"},
      {"pixdraw", {"-i", "h.lists", "-m", map, "-r", "nodir/x"}, "cant open nodir/x\n", ""},
      {"pixplot", {"h.super", "/dev/full"}, "", "write error on /dev/full\n"},
      {"pixplot", {"h.super", "nodir/x"}, "", "pixplot: cannot create nodir/x (No such file or directory)\n"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(std::string(f.program) + " " + f.args.back());
    const test::Result r = test::run(test::program_path(f.program), f.args, d);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(r.err, f.err);
  }
  // Here the output folder is usable and only the report on standard output is lost. That alone
  // must make pixthresh fail, with its own status of 1.
  const std::string full = "cd '" + d + "' && '" + test::program_path("pixthresh") + "' '" + map + "' out >/dev/full 2>err; echo $? >status";
  ASSERT_EQ(std::system(full.c_str()), 0);
  EXPECT_EQ(dir.read("status"), "1\n");
  EXPECT_EQ(dir.read("err"), "write error on standard output\n");

  // pixchain's -a note, lost on a full standard output, is a failure before the output is made.
  const std::string note = "cd '" + d + "' && '" + test::program_path("pixchain") + "' -a 2 -i '" + map +
                           "' -o noted >/dev/full 2>err; echo $? >status";
  ASSERT_EQ(std::system(note.c_str()), 0);
  EXPECT_EQ(dir.read("status"), "255\n");
  EXPECT_EQ(dir.read("err"), "write error on standard output\n");
  EXPECT_FALSE(dir.exists("noted"));
}

}  // namespace

namespace {

// A curve that fits in memory as a map but not as a list: under a limit on
// the address space the run ends with its one-line message, nothing else.
TEST(Hostile, OutOfMemoryIsOneLine) {
#ifdef PIX_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator ignores the address-space limit";
#endif
  if (std::getenv("PIX_TEST_WRAPPER")) GTEST_SKIP() << "the wrapper needs more memory than the limit";
  test::TempDir dir;
  // One row of 3999998 pixels set to 9 inside a border of zeros. The raster takes about 11700 KiB
  // and fits under the limit of 40000. A list at 8 bytes per pixel adds about 31250 KiB and does
  // not.
  const int width = 4000000;
  std::string raster(static_cast<size_t>(width) * 3, '\0');
  std::fill(raster.begin() + width + 1, raster.begin() + 2 * width - 1, '\x09');
  dir.write("long.pgm", test::pgm_bytes(width, 3, raster));
  // pixthresh names the map in its message and ends with 1, while pixchain gives only its own name
  // and ends with 255.
  const struct {
    const char* program;
    std::string args, status, message;
  } runs[] = {
      {"pixchain", "-i long.pgm -o lists -d 0 0 1 0", "255\n", "pixchain: out of memory\n"},
      {"pixthresh", "long.pgm outdir", "1\n", "pixthresh: long.pgm: out of memory\n"},
  };
  for (const auto& run : runs) {
    // The limit is set inside the parentheses, so it ends with that subshell. The status is
    // written there too; echo is built into the shell and needs no new process under the limit.
    const std::string command = "cd '" + dir.path().string() + "' && (ulimit -v 40000; '" + test::program_path(run.program) + "' " + run.args +
                                " >stdout 2>stderr; echo $? >status)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("status"), run.status) << run.program;
    EXPECT_EQ(dir.read("stdout"), "") << run.program;
    EXPECT_EQ(dir.read("stderr"), run.message);
  }
}

// A map that is one long curve: every mode stays within the raster, 16 MiB
// and 8 bytes per pixel of the list (pixthresh: 10 per traced pixel), here
// as an address-space limit, which also counts what is reserved untouched
// (the list is just past 2^21 points, where doubling a buffer overshoots).
// Each thread past the first reserves its stack, 1 MiB and a guard page.
TEST(Hostile, OneLongCurveStaysWithinItsMemoryBound) {
#ifdef PIX_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator ignores the address-space limit";
#endif
  if (std::getenv("PIX_TEST_WRAPPER")) GTEST_SKIP() << "the wrapper needs more memory than the limit";
  test::TempDir dir;
  const int side = 2100;
  std::string raster(static_cast<size_t>(side) * side, '\0');
  // Draws one winding line: every odd row is filled, and a single pixel at alternating ends joins
  // it to the next. The empty row between keeps neighbours apart except at that link. Values run
  // from 3 to 252, so none is the zero of the background, and the last row gets no link.
  for (int y = 1, turn = 0; y < side - 1; y += 2, turn ^= 1) {
    for (int x = 1; x < side - 1; ++x) raster[static_cast<size_t>(y) * side + x] = static_cast<char>(3 + x % 250);
    if (y + 2 < side - 1) raster[static_cast<size_t>(y + 1) * side + (turn ? 1 : side - 2)] = 100;
  }
  dir.write("curve.pgm", test::pgm_bytes(side, side, raster));
  // 1049 rows of 2098 pixels and 1048 links make 2201850 set pixels; the list is shorter by two
  // for each link. Changing the side or the pattern means updating this number, which the summary
  // at the end confirms.
  const long long list = 2199754;  // the one list's length, as the summary below says
  const long long raster_kib = 1LL * side * side / 1024;
  // The division drops a remainder, so one KiB is added to cover the whole file.
  const long long model_kib = static_cast<long long>(
      std::filesystem::file_size(std::string(PIX_SOURCE_DIR) + "/src/detect/boundary_net.bin") / 1024 + 1);
  const struct {
    const char* program;
    std::string args;
    // Counted per point of the list, not per pixel of the raster, which has its own share in the
    // limit.
    long long bytes_per_pixel;
    int threads = 1;
    long long code_kib = 0;  // pixthresh maps the photograph decoders too (libtiff, libjpeg and theirs), and the learned detector's model
  } runs[] = {
      {"pixchain", "-i curve.pgm -o out", 8},
      {"pixchain", "-i curve.pgm -o out -d 0 0 1 0", 8},
      {"pixchain", "-i curve.pgm -o out -f -D 60 10", 8},
      {"pixchain", "-i curve.pgm -o out -c -d 0 0 1 0", 8},
      {"pixthresh", "-t 1 curve.pgm outdir", 10, 1, 4096 + model_kib},
      {"pixthresh", "-t 4 curve.pgm outdir", 10, 4, 4096 + model_kib},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.program) + " " + run.args);
    // For pixchain this comes to 4306 + 16384 + 17185 = 37875 KiB. Four threads add 3 * 1032 =
    // 3096: a stack of 1024 KiB and 8 more for each thread after the first.
    const long long limit_kib = raster_kib + 16384 + run.code_kib + run.bytes_per_pixel * list / 1024 + (run.threads - 1) * (1024 + 8);
    const std::string command = "cd '" + dir.path().string() + "' && (ulimit -v " + std::to_string(limit_kib) + "; '" +
                                test::program_path(run.program) + "' " + run.args + " >stdout 2>stderr; echo $? >status)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("status"), "0\n");
    EXPECT_EQ(dir.read("stderr"), "");
  }
  // Run without a limit. A single record proves that the map really is one curve, without which
  // the bounds above would have tested something easier.
  const test::Result summary = test::run(test::program_path("pixchain"), {"-i", "curve.pgm", "-o", "/dev/stdout"}, dir.path().string());
  EXPECT_EQ(summary.out, "super\nlist:\nline: 0.0 2199754 124 2199754 124\nendl:\nendf:\n");
}

}  // namespace
