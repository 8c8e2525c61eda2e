// Shared helpers of the tests: fixture maps, temporary folders, running a
// real binary with its streams captured, and comparisons that show the first
// differing line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/report.hpp"

namespace test {

// What `program` prints for `failure`: the bytes and the stream.
inline pixchain::cli::Report told(const pixchain::Fatal& failure, const char* program = "pixchain") {
  return pixchain::cli::report_of(program, failure);
}

// A failure's one line as the programs print those that no format words:
// what() and its newline.
inline std::string line_of(const pixchain::Fatal& failure) { return std::string(failure.what()) + "\n"; }

// A binary PGM in the one-line layout from rows of text: '.' is 0, '#' is
// 100, a digit d is 10*d + 5, a letter a..z is 200 + its index.
std::string pgm_from_art(const std::vector<std::string>& rows);
std::string pgm_bytes(int width, int height, const std::string& raster);
// A PGM of `curves` short random curves (3 to 42 pixels, values 1..255) on
// width x height: many small components, as a photograph's edge map has.
std::string random_curves_pgm(int width, int height, int curves, uint32_t seed);

// A fresh folder below the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` (a path) with `args` in `dir`, standard input from
// `input_path` (or /dev/null), and captures both streams; with
// `merge_streams` standard error goes where standard output goes, as with
// 2>&1, and `out` holds both in the order they were written. Every run is
// guarded: killed after 10 s, and its memory bounded to 256 MiB (address
// space in a plain build; largest allocation under AddressSanitizer).
Result run(const std::string& program, const std::vector<std::string>& args, const std::string& dir, const std::string& input_path = "/dev/null",
    bool merge_streams = false);

// The white-space separated words of `text` (a printed decision line, say).
std::vector<std::string> split_words(const std::string& text);

// The built programs, found beside the test binary's build tree.
std::string program_path(const std::string& name);

// EXPECT-style comparison that reports the first differing line.
::testing::AssertionResult same_text(const std::string& expected, const std::string& actual);

// One row of an end-to-end table: a program run in a fresh folder holding
// `files`, and every byte it must give. "PROG" in `err` and `out` stands for
// the program's path (usage lines); an output of "<absent>" must not exist.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;
  int status;
  std::string out;
  std::string err;
  std::map<std::string, std::string> outputs;
  std::string input = "/dev/null";  // standard input, relative to the folder
  bool merge_streams = false;       // 2>&1: `out` holds both streams, `err` stays empty
};

void run_cases(const std::string& program_name, const std::vector<Case>& cases);

// The SHA-256 of a file, in hex, by coreutils' sha256sum.
std::string sha256_of_file(const std::string& path);

// Compares `actual` with the file tests/golden/`name`. With PIX_UPDATE_GOLDEN
// set in the environment it writes the file instead: look at the change, then
// commit it.
::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual);

std::string replace_all(std::string text, const std::string& from, const std::string& to);

}  // namespace test
