// What pixthresh, pixdraw and pixplot share: --help on standard output with
// status 0, --version, and "-" for standard input and output.
#include "pixchain/version.hpp"
#include "tests/support.hpp"

namespace {

TEST(Conventions, HelpAndVersion) {
  for (const char* program : {"pixthresh", "pixdraw", "pixplot"}) {
    SCOPED_TRACE(program);
    test::TempDir dir;
    const test::Result help = test::run(test::program_path(program), {"--help"}, dir.path().string());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + program + " ", 0), 0u) << help.out;
    // The same text that follows a usage error.
    const test::Result wrong = test::run(test::program_path(program), {"-x"}, dir.path().string());
    EXPECT_EQ(wrong.err, std::string(program) + ": unknown option -x\n" + help.out);
    const test::Result version = test::run(test::program_path(program), {"--version"}, dir.path().string());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(program) + " (pixchain) " PIXCHAIN_VERSION "\n");
  }
}

TEST(Conventions, DashIsStandardInputOrOutput) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("s.super", "super\nlist:\nline: 0.0 3 40 3 40\nline: 0.0 30 90 30 90\nendl:\nendf:\n");
  dir.write("k.lists", "pixel\nlist:  2\n   1    1\n-1 -1\n");

  const test::Result plot = test::run(test::program_path("pixplot"), {"-k", "k.lists", "-", "-"}, d, dir.file("s.super"));
  ASSERT_EQ(plot.status, 0) << plot.err;
  ASSERT_EQ(test::run(test::program_path("pixplot"), {"-k", "k.lists", "s.super", "p.svg"}, d).status, 0);
  EXPECT_EQ(test::replace_all(plot.out, ">standard input:", ">s.super:"), dir.read("p.svg"));
  const test::Result kept_from_stdin = test::run(test::program_path("pixplot"), {"-k", "-", "s.super", "q.svg"}, d, dir.file("k.lists"));
  ASSERT_EQ(kept_from_stdin.status, 0) << kept_from_stdin.err;
  EXPECT_EQ(dir.read("q.svg"), dir.read("p.svg"));

  const test::Result drawn = test::run(test::program_path("pixdraw"), {"-i", "-", "-W", "3", "-H", "3", "-o", "-"}, d, dir.file("k.lists"));
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  ASSERT_EQ(test::run(test::program_path("pixdraw"), {"-i", "k.lists", "-W", "3", "-H", "3", "-r", "-", "-o", "d.pgm"}, d).status, 0);
  EXPECT_EQ(drawn.out, dir.read("d.pgm"));
  dir.write("m.pgm", test::pgm_bytes(3, 3, std::string(9, '\x05')));
  const test::Result map_from_stdin = test::run(test::program_path("pixdraw"), {"-i", "k.lists", "-m", "-", "-r", "-"}, d, dir.file("m.pgm"));
  ASSERT_EQ(map_from_stdin.status, 0) << map_from_stdin.err;
  EXPECT_EQ(map_from_stdin.out, std::string(4, '\0') + '\x05' + std::string(4, '\0'));
}

}  // namespace
