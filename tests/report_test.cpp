// The library's failures are data; the programs' words for them are made
// in one place. Each case is a real failure of the library: its kind's
// name, its message (one line, no program's name), and what pixchain or
// cutline prints for it, as the worked examples have it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "cli/report.hpp"
#include "codec/pgm.hpp"
#include "codec/raw.hpp"
#include "image/image.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/trace.hpp"
#include "tests/support.hpp"

namespace {

using pixchain::cli::Stream;

// Runs the call and hands back a copy of the Fatal it throws. If nothing is thrown, the test is
// marked failed but goes on, with a stand-by failure of kind usage so that the caller has
// something to compare. Exceptions of other types pass through to the test framework.
pixchain::Fatal failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const pixchain::Fatal& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure";
  return pixchain::Fatal(pixchain::ErrorKind::usage, "none");
}

TEST(Report, EachKindInTheProgramsWords) {
  test::TempDir dir;
  const std::string absent = dir.file("absent");
  // The program is part of each row because the same failure may be worded differently:
  // cannot_create with ENOENT is "file ... cannot be created - aborting" on standard output for
  // pixchain, but "pixplot: cannot create ..." with the system's reason on standard error for
  // pixplot. The PGM rows differ by single bytes: a 2 x 1 map with one byte of data is data_ended,
  // a 1 x 1 map with two is data_beyond. For too_many_records the limit is 1 and the input has two
  // line records.
  const struct {
    std::function<void()> call;
    const char* kind;
    const char* program;
    Stream stream;
    // Left empty when the failure has no special wording; the general form, program name, colon
    // and what(), is then expected.
    std::string text;
  } cases[] = {
      {[&] { pixchain::read_pgm(absent); }, "not_found", "pixchain", Stream::out, "cant open " + absent + "\n"},
      {[&] { pixchain::read_pgm(dir.path().string()); }, "cannot_open", "pixchain", Stream::out, "cant open " + dir.path().string() + "\n"},
      {[&] { pixchain::read_super_file(absent, 0); }, "not_found", "cutline", Stream::out, "cant open " + absent + "\n"},
      {[&] { pixchain::write_pgm(pixchain::CharImage{}, absent + "/x", 0, 0); }, "cannot_create", "pixdraw", Stream::err,
          "cant open " + absent + "/x\n"},
      {[&] { pixchain::raw::write_image(pixchain::CharImage{}, absent + "/x", 0, 0); }, "cannot_create", "pixdraw", Stream::out,
          "cant open " + absent + "/x\n"},
      {[&] { throw pixchain::cannot_create(absent + "/x", ENOENT); }, "cannot_create", "pixchain", Stream::out,
          "file " + absent + "/x cannot be created - aborting\n"},
      {[&] { throw pixchain::cannot_create(absent + "/x", ENOENT); }, "cannot_create", "pixplot", Stream::err,
          "pixplot: cannot create " + absent + "/x (No such file or directory)\n"},
      {[&] { throw pixchain::write_error("standard output"); }, "write_failed", "cutline", Stream::err, "write error on standard output\n"},
      {[&] { pixchain::read_pgm_bytes("P2 1 1 255\nx", "m"); }, "not_pgm", "pixchain", Stream::err, "ERROR: image is not correct PGM format\n"},
      {[&] { pixchain::read_pgm_bytes("P5\n", "m"); }, "header_ended", "pixchain", Stream::err, "ERROR: end of file in PGM header\n"},
      {[&] { pixchain::read_pgm_bytes("P5 1 1 254\nx", "m"); }, "bad_depth", "pixchain", Stream::err, "ERROR: depth = 254; (instead of 255)\n"},
      {[&] { pixchain::read_pgm_bytes("P5 2 1 255\nx", "m"); }, "data_ended", "pixchain", Stream::out,
          "ERROR: premature end of file - image too big?\n"},
      {[&] { pixchain::read_pgm_bytes("P5 1 1 255\nxy", "m"); }, "data_beyond", "pixchain", Stream::out,
          "ERROR: extra characters in file - image too small?\n"},
      {[&] { pixchain::read_pgm_bytes("P5 1 -1 255\n", "m"); }, "bad_size", "pixchain", Stream::out,
          "error occurred when allocating char image memory - aborting\n"},
      {[&] { pixchain::malloc_int_image(-1, 2); }, "out_of_memory", "pixchain", Stream::out,
          "error occurred when allocating int image memory - aborting\n"},
      {[&] { pixchain::message_exit_free("int"); }, "free_failed", "pixchain", Stream::out,
          "error occurred when de-allocating int image memory - aborting\n"},
      {[&] { throw pixchain::out_of_memory(); }, "out_of_memory", "pixchain", Stream::err, "pixchain: out of memory\n"},
      {[&] { pixchain::read_super("Super\n", 0); }, "not_super", "cutline", Stream::out, "not super data file - aborting\n"},
      {[&] { pixchain::read_super("super\nlist:\narc:", 0); }, "super_ended", "cutline", Stream::out,
          "warning! ARC in data - ignoring\nERROR: end of file before endf: - aborting\n"},
      {[&] { pixchain::read_super("super\nlist:\nline: 0 1 2 3 4\nline: 0 1 2 3 4\n", 1); }, "too_many_records", "cutline", Stream::out,
          "ERROR: too many points\n"},
      {[&] { pixchain::read_pixel_lists("super\n", "l"); }, "bad_input", "pixdraw", Stream::err, ""},
      {[&] {
         // The pointer is null and the width negative, so this row passes only if the size is
         // refused as a usage failure.
         pixchain::trace(pixchain::EdgeMapView{nullptr, -1, 2, 0});
       },
          "usage", "pixchain", Stream::err, "edge map of negative size -1 x 2\n"},
  };
  for (const auto& c : cases) {
    const pixchain::Fatal failure = failure_of(c.call);
    SCOPED_TRACE(failure.what());
    EXPECT_EQ(pixchain::to_string(failure.kind()), c.kind);
    // The library's own words: one line, no program's name, no stream.
    for (const std::string& line : {failure.message(), std::string(failure.what())}) {
      EXPECT_EQ(line.find('\n'), std::string::npos);
      for (const char* program : {"pixchain", "cutline", "pixthresh", "pixdraw", "pixplot", "pixedge"})
        EXPECT_EQ(line.find(program), std::string::npos);
    }
    const pixchain::cli::Report report = pixchain::cli::report_of(c.program, failure);
    EXPECT_EQ(report.stream, c.stream);
    // The programs in this table all end with 255; pixthresh, which ends with 1, has its own test
    // below.
    EXPECT_EQ(report.status, 255);
    if (!c.text.empty()) EXPECT_EQ(report.text, c.text);
    else EXPECT_EQ(report.text, std::string(c.program) + ": " + failure.what() + "\n");
  }
}

// The fields say where: a caller finds the file, the line and the number
// without reading the message.
TEST(Report, FieldsSayWhere) {
  // The value is the depth as read from the header, even though it does not fit in a byte.
  const pixchain::Fatal depth = failure_of([] { pixchain::read_pgm_bytes("P5 1 1 65535\nx", "m.pgm"); });
  EXPECT_EQ(depth.path(), "m.pgm");
  EXPECT_EQ(depth.value(), 65535);
  const pixchain::Fatal list = failure_of([] { pixchain::read_pixel_lists("super\n", "l"); });
  EXPECT_EQ(list.path(), "l");
  EXPECT_TRUE(list.line().has_value());
  EXPECT_EQ(std::string(list.what()).rfind("l:" + std::to_string(*list.line()) + ": ", 0), 0u) << list.what();
  const pixchain::Fatal records = failure_of([] { pixchain::read_super("super\nlist:\nline: 0 1 2 3 4\nline: 0 1 2 3 4\n", 1); });
  // The value is the limit passed in, 1, not the number of records found, which is 2.
  EXPECT_EQ(records.value(), 1);
}

// pixthresh tells a map's failure after the map's name, without naming it
// twice, and its own with status 1, never 255.
TEST(Report, PixthreshWordsAMapsFailure) {
  // The path is set apart from the message, so the wording can decide whether to show it.
  const pixchain::Fatal bad = pixchain::Fatal(pixchain::ErrorKind::bad_input, "not a readable PNG image (cut)", {.path = "a.png"});
  EXPECT_EQ(pixchain::cli::map_failure_line(bad, "a.png"), "not a readable PNG image (cut)");
  // The caller has printed b.pgm, but the failure concerns a.png, so the path must appear; above,
  // where both are a.png, it is dropped.
  EXPECT_EQ(pixchain::cli::map_failure_line(bad, "b.pgm"), "a.png: not a readable PNG image (cut)");
  // Here the name is part of the sentence and stays, while the system's reason for ENOENT is left
  // out.
  EXPECT_EQ(pixchain::cli::map_failure_line(pixchain::cannot_open("a.png", ENOENT), "a.png"), "cannot open a.png");
  const pixchain::Fatal short_map = failure_of([] { pixchain::read_pgm_bytes("P5 2 1 255\nx", "m"); });
  // A format failure keeps the words that the table above expects of pixchain, but without the
  // final newline.
  EXPECT_EQ(pixchain::cli::map_failure_line(short_map, "m"), "ERROR: premature end of file - image too big?");
  // A page that cannot be created is the program's own failure, not a map's, so it goes through
  // report_of and carries both the program's name and the system's reason.
  const pixchain::cli::Report page = pixchain::cli::report_of("pixthresh", pixchain::cannot_create("p/index.html", ENOTDIR));
  EXPECT_EQ(page.text, "pixthresh: cannot create p/index.html (Not a directory)\n");
  EXPECT_EQ(page.status, 1);
}

// Every kind has a name of its own; those of an input that is not what it
// must be (which pixthresh tries as a photograph, and the module raises as
// ValueError) are the formats' and bad_input, no file's, call's or machine's.
TEST(Report, EveryKindHasItsOwnName) {
  const std::set<std::string_view> inputs = {"not_pgm", "header_ended", "header_too_long", "bad_depth", "data_ended", "data_beyond", "input_shrank",
      "bad_size", "not_super", "super_ended", "too_many_records", "bad_input"};
  const std::set<std::string_view> refused = {"not_found", "cannot_open", "cannot_create"};
  std::set<std::string_view> names;
  // Walks the kinds by number, which covers them all only while free_failed is the last enumerator
  // and the numbers have no gaps. A kind added after it would go unchecked.
  for (int k = 0; k <= static_cast<int>(pixchain::ErrorKind::free_failed); ++k) {
    const std::string_view name = pixchain::to_string(static_cast<pixchain::ErrorKind>(k));
    // The insertion reports false when the name is already in the set, so two kinds sharing a name
    // fail here.
    EXPECT_TRUE(names.insert(name).second) << k;
    // Compared as equality, so the test fails both when a listed kind is not classed as bad input
    // and when an unlisted one is. A new input kind must therefore be added to the set above as
    // well.
    EXPECT_EQ(pixchain::is_bad_input(static_cast<pixchain::ErrorKind>(k)), inputs.count(name) == 1) << name;
    EXPECT_EQ(pixchain::is_refused_file(static_cast<pixchain::ErrorKind>(k)), refused.count(name) == 1) << name;
  }
  // Uniqueness alone would let a single kind pass under the name "unknown", so that name is ruled
  // out separately.
  EXPECT_EQ(names.count("unknown"), 0u);
}

}  // namespace
