// The image module: buffers, PGM input and output, raw files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/fatal.hpp"
#include "io/file.hpp"
#include "io/mapped.hpp"
#include "io/pending.hpp"
#include "io/reaper.hpp"
#include "codec/pgm.hpp"
#include "codec/raw.hpp"
#include "tests/support.hpp"

namespace {

using pixchain::Fatal;
using pixchain::cli::Stream;

// Counts the entries of /proc/self/fd. The iterator's own descriptor is among them, so the number
// means something only when compared with another call's, as the writer tests do before and after
// their work.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Bytes 1 to 12 for a 4 x 3 image, each value once, so that a raster shifted by one byte can't
// compare equal. Bytes 9 to 12 are white space to C, which a reader must still take as pixels.
std::string raster12() {
  std::string r;
  for (int i = 1; i <= 12; ++i) r.push_back(static_cast<char>(i));
  return r;
}

// One accepted file: its bytes, then the size and the pixels that both readers must deliver.
// `pixels` is empty where a side is 0.
struct PgmCase {
  const char* name;
  std::string bytes;
  int width;
  int height;
  std::string pixels;
};

TEST(PgmReader, AcceptsBothLayouts) {
  const std::string r = raster12();
  // The first piece starts with '#' and is skipped; what is left of the line, "9 9", then counts
  // as the size line, so the case expects 9 x 9 and 81 pixels.
  const std::string long_comment = "#" + std::string(253, 'c') + "9 9\n";  // 254-char piece, then "9 9\n"
  // Whole lines of 26 bytes are added until 921600 bytes are reached: 35447 lines, 921622 bytes,
  // still below the 1 MiB that a header may have.
  std::string comments;
  while (comments.size() < 900 * 1024) comments += "# a comment of the header\n";
  // The first line counts in full when it holds size and depth ("P5 4 3 255"), but "P5 9 9" gives
  // no size and the next lines do. Lines that don't begin with two numbers are passed over, and
  // text after the two ("4 3 junk") is dropped. Exactly one character separates the depth from the
  // raster. In the case of 100000 digits, 99997 zeros and "255" still make a depth of 255.
  const PgmCase cases[] = {
      {"one line", "P5 4 3 255\n" + r, 4, 3, r},
      {"multi-line with comments", "P5\n# one\n# two\n4 3\n255\n" + r, 4, 3, r},
      {"three fields on the first line are ignored", "P5 9 9\n4 3\n255\n" + r, 4, 3, r},
      {"depth 0255 and +255", "P5\n4 3\n0255\n" + r, 4, 3, r},
      {"depth +255", "P5 4 3 +255\n" + r, 4, 3, r},
      {"blank and other lines before the size", "P5\n\n  # indented\nabc\n 4 3 junk\n\n 255 " + r, 4, 3, r},
      {"rest of an overlong comment is a line of its own", "P5\n" + long_comment + "255\n" + std::string(81, 'x'), 9, 9, std::string(81, 'x')},
      {"zero size", "P5 0 7 255\n", 0, 7, ""},
      {"form feed after the magic", "P5\f4 3 255\n" + r, 4, 3, r},
      // One character after the depth is dropped; the raster starts at the 9.
      {"a fourth number on the depth line", "P5\n4 3\n255 9\n" + r.substr(0, 10), 4, 3, "9\n" + r.substr(0, 10)},
      // Long headers are fine up to 1 MiB; digits past any valid number are counted, not kept.
      {"900 KiB of comments", "P5\n" + comments + "4 3\n255\n" + r, 4, 3, r},
      {"a depth of 100000 digits", "P5\n4 3\n" + std::string(99997, '0') + "255\n" + r, 4, 3, r},
  };
  for (const PgmCase& c : cases) {
    test::TempDir dir;
    dir.write("map.pgm", c.bytes);
    // The copying reader comes first; its result owns the pixels in a vector, so they can be
    // compared whole, length included.
    const pixchain::CharImage image = pixchain::read_pgm(dir.file("map.pgm"));
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(std::string(image.pixels.begin(), image.pixels.end()), c.pixels) << c.name;
    // The mapped reader sees the same pixels.
    const pixchain::EdgeMapInput mapped = pixchain::load_pgm(dir.file("map.pgm"));
    const pixchain::EdgeMapView view = mapped.view();
    // An image without pixels has nothing to map, since mmap refuses a length of 0; then the
    // optional stays empty and the size alone is right.
    EXPECT_EQ(mapped.mapped.has_value(), !c.pixels.empty()) << c.name;
    // The sizes are asserted, not just expected: the last check reads c.pixels.size() bytes
    // through a bare pointer, which a wrong size could carry past the end of the raster.
    ASSERT_EQ(view.width, c.width) << c.name;
    ASSERT_EQ(view.height, c.height) << c.name;
    EXPECT_EQ(std::string(view.data, view.data + c.pixels.size()), c.pixels) << c.name;
  }
}

// One refused file, with the exact message and the stream it belongs on. Faults in the header go
// to Stream::err; a raster of the wrong length and a size that can't be allocated go to
// Stream::out.
struct BadPgm {
  const char* name;
  std::string bytes;
  Stream stream;
  std::string message;
};

TEST(PgmReader, RejectsBadFilesWithTheirMessages) {
  const std::string r = raster12();
  const std::string premature = "ERROR: premature end of file - image too big?\n";
  const std::string extra = "ERROR: extra characters in file - image too small?\n";
  const std::string format = "ERROR: image is not correct PGM format\n";
  const std::string eof = "ERROR: end of file in PGM header\n";
  // With "255\r\n" the carriage return is the one character dropped, and the newline becomes a
  // 13th raster byte: extra characters. 65536 x 65537 is 4295032832, which 32 bits would cut to
  // 65536. A height of -3 is refused even beside a width of 0, where the product is 0. A depth of
  // -2147483649 keeps the low 32 bits 7FFFFFFF, hence 2147483647; LONG_MIN keeps 0.
  const BadPgm cases[] = {
      {"empty file", "", Stream::err, eof},
      {"no token", "\n\n", Stream::err, format},
      {"P2", "P2 4 3 255\n" + r, Stream::err, format},
      {"p5", "p5\n4 3\n255\n" + r, Stream::err, format},
      {"P5x", "P5x 4 3 255\n" + r, Stream::err, format},
      {"end inside the comments", "P5\n# c\n", Stream::err, eof},
      {"no size line", "P5\nhello\n", Stream::err, eof},
      {"missing depth", "P5\n4 3\n", Stream::err, "ERROR: depth = 0; (instead of 255)\n"},
      {"depth 65535", "P5 4 3 65535\n" + r, Stream::err, "ERROR: depth = 65535; (instead of 255)\n"},
      {"carriage return after the depth", "P5\n4 3\n255\r\n" + r, Stream::out, extra},
      {"one byte over", "P5 4 3 255\n" + r + "x", Stream::out, extra},
      {"one byte short", "P5 4 3 255\n" + r.substr(1), Stream::out, premature},
      {"huge promise in a tiny file", "P5 100000 100000 255\nabc", Stream::out, premature},
      {"product beyond 32 bits", "P5 65536 65537 255\n", Stream::out, premature},
      {"negative height", "P5 4 -3 255\n" + r, Stream::out, "error occurred when allocating char image memory - aborting\n"},
      {"negative width", "P5 -4 3 255\n" + r, Stream::out, "error occurred when allocating char image memory - aborting\n"},
      {"negative height, zero width", "P5 0 -3 255\n", Stream::out, "error occurred when allocating char image memory - aborting\n"},
      {"depth -1", "P5 4 3 -1\n" + r, Stream::err, "ERROR: depth = -1; (instead of 255)\n"},
      // strtol saturates at the long range and the int keeps its low 32 bits.
      {"depth far below INT_MIN", "P5 4 3 -99999999999999999999\n" + r, Stream::err, "ERROR: depth = 0; (instead of 255)\n"},
      {"depth just below INT_MIN", "P5\n4 3\n-2147483649\n" + r, Stream::err, "ERROR: depth = 2147483647; (instead of 255)\n"},
  };
  for (const BadPgm& c : cases) {
    test::TempDir dir;
    dir.write("map.pgm", c.bytes);
    // Both ways of reading must refuse a file with the same words on the same stream, so a program
    // may use either without a change in what its user sees.
    for (const bool mapped : {false, true}) {
      try {
        if (mapped) {
          pixchain::load_pgm(dir.file("map.pgm"));
        } else {
          pixchain::read_pgm(dir.file("map.pgm"));
        }
        // Reached only if the reader returned. It doesn't end the test, so the remaining cases
        // still run.
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const Fatal& failure) {
        EXPECT_EQ(test::told(failure).text, c.message) << c.name << (mapped ? " (mapped)" : "");
        EXPECT_EQ(test::told(failure).stream, c.stream) << c.name;
      }
    }
  }
}

// A mapped raster whose file shrinks under it: reading the lost part is a
// bus error, which in a program that asked for it reads as zeros from there
// on, and the map says it is no longer the file's (in a child process here).
// So too after more mappings than the table of ranges holds came and went:
// the ones it had no room for take nobody's place.
void expect_a_shrunk_map_reported(bool crowded) {
  SCOPED_TRACE(crowded ? "after 1100 more mappings" : "alone");
  test::TempDir dir;
  // The raster is all 7s, never 0, so a zero read later can only come from a lost page and not
  // from the file's old contents.
  dir.write("map.pgm", "P5 4096 64 255\n" + std::string(4096 * 64, '\x07'));
  dir.write("small", std::string(100, 's'));
  const std::string err = dir.file("err");
  // The child alone turns on the reporting and loses its map; the test process keeps its own
  // signal handling. The child's exit status tells how far it came: 4 is the wanted end, 5 means
  // the loss went unreported, 3 that old bytes were still read, and 1, 2, 6 and 7 that a
  // preparation failed. It leaves by _exit, so `dir` isn't destroyed while the parent still needs
  // it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent compares this file whole, so any further word on standard error would fail the
    // test too.
    if (!freopen(err.c_str(), "w", stderr)) _exit(1);
    pixchain::report_shrunk_inputs();
    const pixchain::EdgeMapInput map = pixchain::load_pgm(dir.file("map.pgm"));
    // Must pass while the file is whole; otherwise the throw after the cut would prove nothing.
    map.check_whole();
    if (crowded) {
      std::FILE* small = std::fopen(dir.file("small").c_str(), "rb");
      if (!small) _exit(6);
      // Keeps all 1100 mappings alive together, then unmaps them at the end of this block, before
      // the file is cut. The first map was made earlier and must still be known afterwards.
      std::vector<pixchain::MappedBytes> more;
      for (int i = 0; i < 1100; ++i) {
        std::optional<pixchain::MappedBytes> one = pixchain::MappedBytes::map(fileno(small), 0, 100, false);
        if (!one) _exit(7);
        more.push_back(std::move(*one));
      }
      std::fclose(small);
    }
    // The header takes 15 bytes, so 85 raster bytes remain in the first page, and the pages after
    // it no longer have a file behind them.
    if (truncate(dir.file("map.pgm").c_str(), 100) != 0) _exit(2);
    unsigned sum = 0;
    // Begins one page into the raster, beyond what is left of the file, and touches each page of
    // 4096 bytes eight times. The 504 bytes summed can't overflow, so a sum of 0 means that each
    // one read as 0.
    for (int i = 4096; i < 4096 * 64; i += 512) sum += map.view().data[i];
    if (sum != 0) _exit(3);  // every page past the first is gone
    try {
      map.check_whole();
    } catch (const Fatal& failure) {
      std::fputs(test::told(failure, "pixdraw").text.c_str(), stderr);
      // _exit doesn't flush stdio; without this the message could be lost.
      std::fflush(stderr);
      _exit(4);
    }
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A bus error that wasn't caught would end the child by a signal and show here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(dir.read("err"), "input file shrank while it was read\n");
}

TEST(PgmReader, AMappedFileThatShrinksIsReported) {
  expect_a_shrunk_map_reported(false);
  expect_a_shrunk_map_reported(true);
}

// Linux lets a folder be opened for reading and fails only the read, so the second path checks
// that a folder gets the same message as a missing file.
TEST(PgmReader, MissingFileAndDirectoryCannotBeOpened) {
  test::TempDir dir;
  for (const std::string& path : {dir.file("absent.pgm"), dir.path().string()}) {
    try {
      pixchain::read_pgm(path);
      ADD_FAILURE() << path;
    } catch (const Fatal& failure) {
      EXPECT_EQ(test::told(failure).text, "cant open " + path + "\n");
      EXPECT_EQ(test::told(failure).stream, Stream::out);
    }
  }
}

TEST(PgmReader, StreamsThatAreNoRegularFileGrowAsBytesArrive) {
  const std::string good = "P5 4 3 255\n" + raster12();
  std::string copy = good;
  // A memory stream has no descriptor behind it, so its size can't be asked for nor its bytes
  // mapped; the raster has to be read piece by piece.
  std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
  pixchain::PgmInput input = pixchain::read_pgm_header(stream, "memory");
  EXPECT_EQ(pixchain::read_image_body(input).pixels.size(), 12u);

  // The header promises 900000000 bytes and three follow. The reader must end with a Fatal when
  // the bytes run out, whatever size the header claims.
  std::string lie = "P5 30000 30000 255\nabc";
  stream = fmemopen(lie.data(), lie.size(), "rb");
  pixchain::PgmInput lying = pixchain::read_pgm_header(stream, "memory");
  EXPECT_THROW(pixchain::read_image_body(lying), Fatal);
}

TEST(PgmWriter, WritesTheFixedHeaderAndReadsBack) {
  test::TempDir dir;
  pixchain::CharImage image = pixchain::malloc_char_image(4, 3);
  const std::string r = raster12();
  std::copy(r.begin(), r.end(), image.pixels.begin());
  // The 72 old bytes are more than the 43 new ones, so a writer that only wrote over the start
  // would leave a tail behind.
  dir.write("out.pgm", "old content that is longer than the new file, to be replaced entirely...");
  pixchain::write_pgm(image, dir.file("out.pgm"), 4, 3);
  EXPECT_EQ(dir.read("out.pgm"), "P5\n#created by Orlimax\n4 3\n255\n" + r);
  // The header written holds a comment line, so reading back also goes through the skipping of
  // comments.
  EXPECT_EQ(pixchain::read_pgm(dir.file("out.pgm")).pixels, image.pixels);
}

// Names resolved folder by folder, as a batch does, come out as each
// resolved alone: links to files and folders, dangling links, missing
// files and folders, names that move up, relative names.
TEST(Writers, CanonicalNamesOfManyNamesAreEachOnesCanonicalName) {
  test::TempDir dir;
  dir.write("real", "r");
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_symlink("real", dir.path() / "link");
  std::filesystem::create_symlink("nowhere", dir.path() / "dead");
  std::filesystem::create_directory_symlink("sub", dir.path() / "sublink");
  const std::string d = dir.path().string();
  const std::vector<std::string> names = {d + "/real", d + "/sub/../real", d + "/link", d + "/dead", d + "/missing", d + "/gone/x", d + "/gone/../x",
      d + "/sublink/y", d + "/sublink/../y", d + "/sub/", d + "/sub/.", d + "/sub/..", d + "//real", d + "/./real", d + "/real/x", "no-such-pix-name",
      "./no-such-pix-name", "no-such-pix-dir/x", "image_test.cpp", "/"};
  // One object serves all names and both rounds, so what it keeps about a folder is used again.
  // The expected value is canonical_name's own answer: the test proves that the two agree, not
  // that a given path is right.
  pixchain::CanonicalNames canonical;
  for (int round = 0; round < 2; ++round)  // the second from the folders known
    for (const std::string& name : names) EXPECT_EQ(canonical.of(name), pixchain::canonical_name(name)) << name;
}

// An open failure has the same text from both writers but not the same stream: write_pgm reports
// on err, raw::write_image on out. A write failure goes to err from both.
TEST(Writers, ReportOpenAndWriteFailures) {
  pixchain::CharImage image = pixchain::malloc_char_image(4, 3);
  const std::string nowhere = "/nonexistent-dir/out";
  try {
    pixchain::write_pgm(image, nowhere, 4, 3);
    ADD_FAILURE();
  } catch (const Fatal& f) {
    EXPECT_EQ(test::told(f).text, "cant open " + nowhere + "\n");
    EXPECT_EQ(test::told(f).stream, Stream::err);
  }
  try {
    pixchain::raw::write_image(image, nowhere, 4, 3);
    ADD_FAILURE();
  } catch (const Fatal& f) {
    EXPECT_EQ(test::told(f).text, "cant open " + nowhere + "\n");
    EXPECT_EQ(test::told(f).stream, Stream::out);
  }
  // /dev/full opens normally and fails writes with ENOSPC, so this reaches the failure that comes
  // after a successful open.
  for (auto write : {pixchain::write_pgm, pixchain::raw::write_image}) {
    try {
      write(image, "/dev/full", 4, 3);
      ADD_FAILURE();
    } catch (const Fatal& f) {
      EXPECT_EQ(test::told(f).text, "write error on /dev/full\n");
      EXPECT_EQ(test::told(f).stream, Stream::err);
    }
  }
}

// Where no temporary file can be had beside an old output (here: every
// slot of the registry taken), the old file is never cut to be written in
// place: the output is refused, and the file stays whole.
TEST(Writers, NoTemporaryFileLeavesTheOldFileWhole) {
  test::TempDir dir;
  dir.write("old", "old contents\n");
  std::vector<int> slots;
  // Takes slots until add_pending answers with a negative number, so the test needn't know how
  // many there are. The path is only registered; no such file is made.
  for (int slot; (slot = pixchain::add_pending(dir.file("never"))) >= 0;) slots.push_back(slot);
  try {
    pixchain::OutputFile::create(dir.file("old"));
    ADD_FAILURE() << "created";
  } catch (const Fatal& f) {
    // The text in brackets is the system's for EMFILE, the reason given when the registry is full.
    EXPECT_EQ(test::told(f).text, "cannot replace " + dir.file("old") + ": no temporary file can be made beside it (Too many open files)\n");
    EXPECT_EQ(f.kind(), pixchain::ErrorKind::io);
  }
  // A name with no old file behind it is answered with an empty optional instead of a Fatal, as
  // nothing is there to be lost.
  EXPECT_FALSE(pixchain::OutputFile::create(dir.file("new")).has_value());
  // The slots belong to the whole process, so they must go back before the next create and for the
  // tests after this one. The checks above are EXPECTs for that reason too: an ASSERT would return
  // with the slots still taken.
  for (int slot : slots) pixchain::forget_pending(slot);
  EXPECT_EQ(dir.read("old"), "old contents\n");
  EXPECT_FALSE(dir.exists("new"));
  // With room again, the old file is replaced whole.
  std::optional<pixchain::OutputFile> out = pixchain::OutputFile::create(dir.file("old"));
  ASSERT_TRUE(out.has_value());
  out->write("new\n");
  out->close();
  EXPECT_EQ(dir.read("old"), "new\n");
}

// An output dropped before its commit leaves neither a file nor an open
// descriptor behind (the library's callers make thousands in one process).
TEST(Writers, ADroppedOutputLeavesNoFileAndNoDescriptor) {
  test::TempDir dir;
  const size_t before = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    // `out` is destroyed at the end of each round without close() or commit(), which is the drop
    // under test; the same name is then used again.
    std::optional<pixchain::OutputFile> out = pixchain::OutputFile::create(dir.file("new"));
    ASSERT_TRUE(out.has_value());
    out->write("never committed\n");
  }
  EXPECT_EQ(open_descriptors(), before);
  // Covers hidden names as well, so a temporary file left behind would show.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The write-back started in the middle of a file sends what is buffered so
// far and loses nothing written after; on standard output, and once the
// file is finished, it does nothing.
TEST(Writers, AWriteBackStartedEarlyKeepsTheWholeFile) {
  test::TempDir dir;
  std::optional<pixchain::OutputFile> out = pixchain::OutputFile::create(dir.file("out"));
  ASSERT_TRUE(out.has_value());
  out->write("before\n");
  out->start_write_back();
  // Bytes sent to the disk early are still not under the output's name; that comes with commit().
  EXPECT_FALSE(dir.exists("out"));
  out->write("after\n");
  out->start_write_back();
  // finish() and commit() are called apart here, where other tests call close(), so that a
  // write-back can be tried between them.
  out->finish();
  out->start_write_back();
  out->commit();
  EXPECT_EQ(dir.read("out"), "before\nafter\n");
  pixchain::OutputFile::standard_output().start_write_back();
}

// A replaced output's old file is held open across the rename and closed
// by the reaper: a reader of the old file keeps it whole, no descriptor is
// left once the closes are drained, and a crash between the rename and the
// close leaves the new file complete and nothing else.
TEST(Writers, AReplacedFileIsClosedLaterAndLeavesOneCompleteFile) {
  test::TempDir dir;
  dir.write("out", "first\n");
  // Opened before the descriptors are counted, so it is part of both counts and doesn't disturb
  // the comparison.
  const int reader = ::open(dir.file("out").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  const size_t before = open_descriptors();
  for (int i = 0; i < 5; ++i) {
    std::optional<pixchain::OutputFile> out = pixchain::OutputFile::create(dir.file("out"));
    ASSERT_TRUE(out.has_value());
    out->write("round " + std::to_string(i) + "\n");
    out->close();
  }
  // Has to come before the count: old files still waiting to be closed would be counted as leaks.
  pixchain::drain_closes();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(dir.read("out"), "round 4\n");
  char held[16] = {};
  // The rename took only the name from the first file; its contents live on while a descriptor is
  // open. Six bytes are "first\n", and the zeroed buffer ends the string for the next check.
  EXPECT_EQ(::pread(reader, held, sizeof held, 0), 6);
  EXPECT_STREQ(held, "first\n");
  ::close(reader);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::optional<pixchain::OutputFile> out = pixchain::OutputFile::create(dir.file("out"));
    if (!out) _exit(1);
    out->write("crashed after the rename\n");
    out->close();
    // SIGKILL can't be caught, so no destructor, handler or later close runs in the child: the
    // file must already be complete under its name when close() returns.
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(dir.read("out"), "crashed after the rename\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  // One name in the folder means that no temporary file outlived the killed child either.
  EXPECT_EQ(files, 1u);
}

// A mapping handed on by assignment is unmapped whole, once, by its last
// owner: nothing of either file stays mapped.
TEST(Mapped, AMovedMappingIsUnmappedWhole) {
  test::TempDir dir;
  dir.write("small", std::string(100, 's'));
  dir.write("large", std::string(3 << 20, 'l'));
  // Counts how often a path occurs in this process's memory map; 0 means that nothing of the file
  // is mapped.
  const auto lines_naming = [](const std::string& path) {
    const std::string maps = test::read_file("/proc/self/maps");
    size_t n = 0;
    for (size_t at = maps.find(path); at != std::string::npos; at = maps.find(path, at + 1)) ++n;
    return n;
  };
  {
    std::FILE* small = std::fopen(dir.file("small").c_str(), "rb");
    std::FILE* large = std::fopen(dir.file("large").c_str(), "rb");
    ASSERT_TRUE(small && large);
    std::optional<pixchain::MappedBytes> a = pixchain::MappedBytes::map(fileno(small), 0, 100);
    std::optional<pixchain::MappedBytes> b = pixchain::MappedBytes::map(fileno(large), 0, 3 << 20);
    // A mapping outlives the descriptor it was made from, so both files can be closed at once.
    std::fclose(small);
    std::fclose(large);
    ASSERT_TRUE(a && b);
    *a = std::move(*b);
    // The assignment must unmap what `a` held before, or the small file would stay mapped with no
    // owner.
    EXPECT_EQ(lines_naming(dir.file("small")), 0u);
    ASSERT_EQ(a->size(), size_t{3} << 20);
    EXPECT_EQ(a->data()[a->size() - 1], 'l');
  }
  // Both owners are gone here. Had `a` kept its old length of 100, only the first page of the 3
  // MiB would have been unmapped and the file would still be listed.
  EXPECT_EQ(lines_naming(dir.file("large")), 0u);
}

// Pages let go in parts that meet, at once on threads: none of the mapping
// stays in memory, and every byte reads as the file's again.
TEST(Mapped, PagesLetGoInPartsReadTheFileAgain) {
  test::TempDir dir;
  std::string bytes(11 * 4096 + 123, '\0');
  // The pattern repeats every 251 bytes, which doesn't divide 4096, so neighbouring pages differ
  // and a page read from the wrong place is noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  dir.write("pages", bytes);
  // Adds up the resident KiB of the mappings of this file. In smaps a mapping's heading starts
  // with an address range, which has a '-' and no final ':'; the "Rss:" line below it belongs to
  // that mapping until the next heading.
  const auto resident_kib = [&] {
    std::ifstream maps("/proc/self/smaps");
    size_t kib = 0;
    bool ours = false;
    for (std::string line; std::getline(maps, line);) {
      const std::string first = line.substr(0, line.find(' '));
      if (first.find('-') != std::string::npos && first.back() != ':') ours = line.find(dir.file("pages")) != std::string::npos;
      if (ours && line.rfind("Rss:", 0) == 0) kib += std::stoul(line.substr(4));
    }
    return kib;
  };
  std::FILE* file = std::fopen(dir.file("pages").c_str(), "rb");
  ASSERT_TRUE(file);
  // mmap takes only offsets at a page's start, so the data begins 17 bytes into the first mapped
  // page. 45179 - 4113 leaves 41066 bytes, spread over 11 pages.
  const size_t offset = 4096 + 17;  // data start inside a page
  std::optional<pixchain::MappedBytes> mapped = pixchain::MappedBytes::map(fileno(file), offset, bytes.size() - offset);
  std::fclose(file);
  ASSERT_TRUE(mapped);
  // Without resident pages at the start, the zeros expected below would prove nothing.
  ASSERT_GT(resident_kib(), 0u);
  // 40 parts are more than the 11 pages, so some parts can have no page to themselves. Each
  // round's comparison reads all bytes and so brings the pages back for the next round to let go.
  for (int parts : {1, 5, 40}) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(parts));
    // `part` is captured by value because the loop goes on changing it while the threads run;
    // `parts` outlives them, as they are joined below.
    for (int part = 0; part < parts; ++part) threads.emplace_back([&, part] { mapped->release_part(part, parts); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(resident_kib(), 0u) << parts << " parts";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()), bytes.substr(offset)) << parts << " parts";
  }
  // Valid parts of 5 are 0 to 4. This call and the next, with no parts at all, must simply return,
  // without dividing by zero.
  mapped->release_part(5, 5);  // no such part
  mapped->release_part(0, 0);
}

TEST(RawFiles, RoundTripAndSizeChecks) {
  test::TempDir dir;
  pixchain::CharImage image = pixchain::malloc_char_image(4, 3);
  const std::string r = raster12();
  std::copy(r.begin(), r.end(), image.pixels.begin());
  pixchain::raw::write_image(image, dir.file("a.raw"), 4, 3);
  EXPECT_EQ(dir.read("a.raw"), r);
  pixchain::CharImage back = pixchain::malloc_char_image(4, 3);
  pixchain::raw::read_image(back, dir.file("a.raw"), 4, 3);
  EXPECT_EQ(back.pixels, image.pixels);

  // Two bytes make a pixel, the low one first: 34 12 is 0x1234, 4660. FF FF must come out as 65535
  // and not as -1.
  dir.write("pairs.raw", std::string("\x34\x12\xff\xff", 4));
  pixchain::IntImage wide = pixchain::malloc_int_image(2, 1);
  pixchain::raw::read_image2(wide, dir.file("pairs.raw"), 2, 1);
  EXPECT_EQ(wide.pixels[0], 4660);
  EXPECT_EQ(wide.pixels[1], 65535);

  const std::string premature = "ERROR: premature end of file - image too big?\n";
  const std::string extra = "ERROR: extra characters in file - image too small?\n";
  // A 4 x 3 image needs 12 bytes, or 24 with two bytes a pixel. Each kind is tried one byte short
  // and one byte over, so half a pixel too few or too many is noticed as well.
  struct Case {
    std::string bytes;
    bool wide;
    std::string message;
  } cases[] = {{r.substr(1), false, premature}, {r + "x", false, extra}, {std::string(23, 'a'), true, premature},
      {std::string(25, 'a'), true, extra}};
  for (const Case& c : cases) {
    dir.write("bad.raw", c.bytes);
    try {
      if (c.wide) {
        pixchain::IntImage target = pixchain::malloc_int_image(4, 3);
        pixchain::raw::read_image2(target, dir.file("bad.raw"), 4, 3);
      } else {
        pixchain::raw::read_image(back, dir.file("bad.raw"), 4, 3);
      }
      ADD_FAILURE() << c.bytes.size();
    } catch (const Fatal& f) {
      EXPECT_EQ(test::told(f).text, c.message) << c.bytes.size();
      EXPECT_EQ(test::told(f).stream, Stream::out);
    }
  }
}

TEST(ImageBuffers, AllocationFailuresNameTheKind) {
  EXPECT_EQ(pixchain::malloc_char_image(0, 0).pixels.size(), 0u);
  EXPECT_EQ(pixchain::malloc_double_image(3, 2).pixels.size(), 6u);
  // A negative side beside a side of 0 gives an empty int image here, not a failure.
  EXPECT_EQ(pixchain::malloc_int_image(-3, 0).pixels.size(), 0u);
  // One side is negative in each call, so the request fails without depending on how much memory
  // the machine has.
  const std::pair<const char*, std::function<void()>> kinds[] = {
      {"char", [] { pixchain::malloc_char_image(1, -1); }},
      {"int", [] { pixchain::malloc_int_image(-1, 1); }},
      {"float", [] { pixchain::malloc_float_image(1, -1); }},
      {"long", [] { pixchain::malloc_long_image(1, -1); }},
      {"double", [] { pixchain::malloc_double_image(1, -1); }},
  };
  for (const auto& [word, make] : kinds) {
    try {
      make();
      ADD_FAILURE() << word;
    } catch (const Fatal& f) {
      EXPECT_EQ(test::told(f).text, std::string("error occurred when allocating ") + word + " image memory - aborting\n");
      EXPECT_EQ(test::told(f).stream, Stream::out);
    }
  }
  try {
    // Ends by throwing, like the allocation failures, so the line after it is reached only if it
    // wrongly returned.
    pixchain::message_exit_free("int");
    ADD_FAILURE() << "message_exit_free returned";
  } catch (const Fatal& f) {
    EXPECT_EQ(test::told(f).text, "error occurred when de-allocating int image memory - aborting\n");
    EXPECT_EQ(test::told(f).stream, Stream::out);
  }
}

}  // namespace
