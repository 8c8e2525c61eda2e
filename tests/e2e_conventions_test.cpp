// What pixthresh, pixdraw and pixplot share: --help on standard output with
// status 0, --version, and "-" for standard input and output.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "pixchain/version.hpp"
#include "tests/support.hpp"

namespace {

// The help text is compared with the text after a usage error rather than with a copy kept here,
// so an option can be added without touching this test.
TEST(Conventions, HelpAndVersion) {
  for (const char* program : {"pixthresh", "pixdraw", "pixplot"}) {
    SCOPED_TRACE(program);
    test::TempDir dir;
    const test::Result help = test::run(test::program_path(program), {"--help"}, dir.path().string());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + program + " ", 0), 0u) << help.out;
    // The same text that follows a usage error.
    const test::Result wrong = test::run(test::program_path(program), {"-x"}, dir.path().string());
    EXPECT_EQ(wrong.err, std::string(program) + ": unknown option -x\n" + help.out);
    const test::Result version = test::run(test::program_path(program), {"--version"}, dir.path().string());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(program) + " (pixchain) " PIXCHAIN_VERSION "\n");
  }
}

// An answer that standard output does not take is a failure: pixthresh's
// status 1 (xargs goes on), the others' 255; nothing on standard error.
TEST(Conventions, HelpOnAFullOutput) {
  // The statuses are text with a newline because they are compared with what echo writes to a
  // file.
  const struct {
    const char* program;
    const char* arg;
    const char* status;
  } cases[] = {
      {"pixthresh", "--help", "1\n"},
      {"pixthresh", "--version", "1\n"},
      {"pixdraw", "--help", "255\n"},
      {"pixplot", "--help", "255\n"},
      {"pixedge", "--help", "255\n"},
      {"pixedge", "--version", "255\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arg);
    test::TempDir dir;
    // Writes to /dev/full fail as on a full disk. The program's status goes to a file through
    // echo, so the shell itself ends with 0 and the value system returns needs no unpacking.
    const std::string command = "cd '" + dir.path().string() + "' && '" + test::program_path(c.program) + "' " + c.arg +
                                " >/dev/full 2>err; echo $? >status";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("status"), c.status);
    EXPECT_EQ(dir.read("err"), "");
  }
}

// Each man page's synopsis names the options its program's usage names,
// no more and no fewer, and carries the project's version. The usage's
// options are those of its first line and those that start a line.
TEST(Conventions, ManPagesAgreeWithUsage) {
  // Collects the option letters as a set, so order and repeats do not matter. It goes over every
  // group because the line-start pattern can find two letters in one match, and skips the second
  // where it is absent.
  const auto flags = [](const std::string& text, const std::regex& flag) {
    std::set<char> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator(); ++it)
      for (size_t group = 1; group < it->size(); ++group)
        if ((*it)[group].matched) found.insert((*it)[group].str()[0]);
    return found;
  };
  // The first pattern takes k and n from "[-k FILE|-n]" but nothing from "--help", where the
  // letter follows a second dash. The second takes W and H from an indented line that starts with
  // "-W -H". The third reads man source, where a dash is written with a backslash before it, and
  // also passes over long options.
  const std::regex first_line_flag(R"((?:^|[\s\[(|])-([A-Za-z])\b)"), line_start_flag(R"((?:^|\n)\s+-([A-Za-z])(?: -([A-Za-z]))?\s)"),
      man_flag(R"((?:^|[^-])\\-([A-Za-z])\b)");
  for (const char* program : {"pixchain", "cutline", "pixthresh", "pixedge", "pixdraw", "pixplot"}) {
    SCOPED_TRACE(program);
    test::TempDir dir;
    const std::string name = program;
    const bool has_help = name != "pixchain" && name != "cutline";
    // pixchain and cutline are run without arguments instead, which is enough to make them tell
    // their usage.
    const test::Result usage = test::run(test::program_path(program), has_help ? std::vector<std::string>{"--help"} : std::vector<std::string>{},
        dir.path().string(), "/dev/null", true);
    // Without its first letter the word matches both "usage: " and "Usage: ".
    const size_t first = usage.out.find("sage: ");
    ASSERT_NE(first, std::string::npos) << usage.out;
    const size_t first_end = usage.out.find('\n', first);
    std::set<char> usage_flags = flags(usage.out.substr(first, first_end - first), first_line_flag);
    // The rest starts at the newline that ends the first line, so an option on the very next line
    // is found too.
    for (char flag : flags(usage.out.substr(first_end), line_start_flag)) usage_flags.insert(flag);
    // pixchain's usage text is kept as it always was, without its -n.
    if (name == "pixchain") usage_flags.insert('n');
    const std::string page = test::read_file((std::filesystem::path(test::program_path(program)).parent_path() / "man" / (name + ".1")).string());
    // The version must stand in the page's first line, in quotes.
    EXPECT_NE(page.substr(0, page.find('\n')).find("\"pixchain " PIXCHAIN_VERSION "\""), std::string::npos);
    const size_t synopsis = page.find(".SH SYNOPSIS"), description = page.find(".SH DESCRIPTION");
    ASSERT_NE(synopsis, std::string::npos);
    ASSERT_NE(description, std::string::npos);
    // Equal sets mean that an option missing from either side fails the test.
    EXPECT_EQ(flags(page.substr(synopsis, description - synopsis), man_flag), usage_flags) << usage.out;
    // The README's synopsis of the program, where it has one.
    const std::string readme = test::read_file(std::string(PIX_SOURCE_DIR) + "/README.md");
    // Only a line that starts with the program's name followed by " [" counts as a synopsis.
    const size_t shown = readme.find("\n" + name + " [");
    // At least pixthresh must be found, or a change in the README's layout would silently switch
    // the comparison off.
    if (name == "pixthresh") {
      EXPECT_NE(shown, std::string::npos);
    }
    if (shown != std::string::npos) {
      // The synopsis ends at the code fence that closes its block.
      const size_t end = readme.find("```", shown);
      EXPECT_EQ(flags(readme.substr(shown, end - shown), first_line_flag), usage_flags);
    }
  }
}

// Every man page's EXAMPLES run as written, in a folder that holds the
// files they name, with the programs on the PATH.
TEST(Conventions, ManPageExamplesRun) {
  const std::string source = PIX_SOURCE_DIR, build = std::filesystem::path(test::program_path("pixchain")).parent_path().string();
  test::TempDir dir;
  const std::string d = dir.path().string();
  // Makes the files the examples name: copies of the samples, and a map.super and kept.lists that
  // pixchain itself writes from map.pgm.
  const std::string setup = "mkdir samples maps && cp '" + source + "/samples/camera.pgm' samples/ && cp samples/camera.pgm map.pgm && cp '" +
                            source + "/samples/camera-photo.png' photo.png && cp '" + source +
                            "/samples/coffee.png' noisy.png && cp map.pgm maps/a.pgm && cp '" + source +
                            "/tests/data/brick.pgm' maps/b.pgm && pixchain -i map.pgm -o map.super && pixchain -i map.pgm -o kept.lists -d 0 12 8 9";
  for (const char* program : {"pixchain", "cutline", "pixthresh", "pixedge", "pixdraw", "pixplot"}) {
    SCOPED_TRACE(program);
    // Each program starts in an empty folder. Folders left by the one before would make mkdir fail
    // and the rest of the && chain be skipped, and old output could hide an example that writes
    // nothing.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    const std::string page = test::read_file(build + "/man/" + program + ".1");
    const size_t examples = page.find(".SH EXAMPLES\n.nf\n");
    ASSERT_NE(examples, std::string::npos);
    // 17 is the length of the heading searched for, so start is the first line of the script. The
    // end + 1 below keeps its last newline.
    const size_t start = examples + 17, end = page.find("\n.fi\n", start);
    // Man source writes a dash as a backslash and a dash; the shell needs the plain dash.
    const std::string script = test::replace_all(page.substr(start, end + 1 - start), "\\-", "-");
    // set -e makes the first failing example end the script with its status, where otherwise only
    // the last one would count.
    dir.write("examples.sh", "set -e\n" + setup + "\n" + script);
    // The build folder comes first on the PATH, so the examples run these programs and not
    // installed ones.
    const std::string command = "cd '" + d + "' && PATH='" + build + "':\"$PATH\" sh examples.sh >out.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << script << dir.read("out.txt");
  }
}

// Each program runs once with "-" and once with named files, and the two answers must agree.
TEST(Conventions, DashIsStandardInputOrOutput) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("s.super", "super\nlist:\nline: 0.0 3 40 3 40\nline: 0.0 30 90 30 90\nendl:\nendf:\n");
  dir.write("k.lists", "pixel\nlist:  2\n   1    1\n-1 -1\n");

  const test::Result plot = test::run(test::program_path("pixplot"), {"-k", "k.lists", "-", "-"}, d, dir.file("s.super"));
  ASSERT_EQ(plot.status, 0) << plot.err;
  ASSERT_EQ(test::run(test::program_path("pixplot"), {"-k", "k.lists", "s.super", "p.svg"}, d).status, 0);
  // The plot names its input, so that one place differs between the runs and is made equal before
  // comparing.
  EXPECT_EQ(test::replace_all(plot.out, ">standard input:", ">s.super:"), dir.read("p.svg"));
  const test::Result kept_from_stdin = test::run(test::program_path("pixplot"), {"-k", "-", "s.super", "q.svg"}, d, dir.file("k.lists"));
  ASSERT_EQ(kept_from_stdin.status, 0) << kept_from_stdin.err;
  EXPECT_EQ(dir.read("q.svg"), dir.read("p.svg"));

  const test::Result drawn = test::run(test::program_path("pixdraw"), {"-i", "-", "-W", "3", "-H", "3", "-o", "-"}, d, dir.file("k.lists"));
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  // Here standard output goes to -r, and the drawing is read back from d.pgm.
  ASSERT_EQ(test::run(test::program_path("pixdraw"), {"-i", "k.lists", "-W", "3", "-H", "3", "-r", "-", "-o", "d.pgm"}, d).status, 0);
  EXPECT_EQ(drawn.out, dir.read("d.pgm"));
  dir.write("m.pgm", test::pgm_bytes(3, 3, std::string(9, '\x05')));
  const test::Result map_from_stdin = test::run(test::program_path("pixdraw"), {"-i", "k.lists", "-m", "-", "-r", "-"}, d, dir.file("m.pgm"));
  ASSERT_EQ(map_from_stdin.status, 0) << map_from_stdin.err;
  // The map is 3 by 3 with 5 everywhere, and the list keeps only the pixel at 1, 1, which is byte
  // 1 * 3 + 1 = 4. The answer is nine bare bytes without a header: four zeros, the 5, four zeros.
  // They are built by count because a literal would end at its first zero byte.
  EXPECT_EQ(map_from_stdin.out, std::string(4, '\0') + '\x05' + std::string(4, '\0'));
}

}  // namespace
