/*
 * Makes fixture maps and folders, runs built programs as child processes, and compares what they
 * give with what is expected. An end-to-end case goes through run_cases: it fills a fresh TempDir,
 * run starts the program there with its streams sent to files, and same_text judges the streams
 * and output files before the folder is removed. The build supplies the program and source folders
 * as macros. Two environment variables change the behaviour: PIX_TEST_WRAPPER puts another command
 * in front of each program, and PIX_UPDATE_GOLDEN makes matches_golden write instead of compare.
 */
#include "tests/support.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace test {

// The same arguments give the same bytes, since the numbers come from wrapping 32-bit arithmetic
// and not from a library's distributions. Adding or reordering a draw changes everything drawn
// after it. Both sizes must be positive when there are curves, as they are divisors here.
std::string random_curves_pgm(int width, int height, int curves, uint32_t seed) {
  std::string raster(static_cast<size_t>(width) * static_cast<size_t>(height), '\0');
  uint32_t state = seed;
  // The low bits of such a generator repeat with short periods, so users shift them away. After a
  // shift by 8 the value is below 2^24 and stays positive as an int.
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int curve = 0; curve < curves; ++curve) {
    int x = static_cast<int>(next() >> 8) % width, y = static_cast<int>(next() >> 8) % height;
    const int length = 3 + static_cast<int>(next() >> 8) % 40, direction = static_cast<int>(next() >> 8) % 8;
    // A curve ends early when it steps off the image, so it may mark fewer pixels than its length.
    for (int i = 0; i < length && x >= 0 && y >= 0 && x < width && y < height; ++i) {
      raster[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = static_cast<char>(1 + (next() >> 8) % 255);
      // Each step turns 0, 1 or 2 eighths from the curve's fixed direction, so the curve wanders
      // but never doubles back. Direction 7 with 2 added wraps to 1.
      const int turn = static_cast<int>((direction + (next() >> 30) % 3) % 8);
      // The eight headings start at right and go round by way of down: 0 adds 1 to x, 2 adds 1 to
      // y, and 1 does both. Successive pixels are thus neighbours, if only by a corner.
      x += (turn == 0 || turn == 1 || turn == 7) - (turn == 3 || turn == 4 || turn == 5);
      y += (turn == 1 || turn == 2 || turn == 3) - (turn == 5 || turn == 6 || turn == 7);
    }
  }
  return pgm_bytes(width, height, raster);
}

// The raster's length is not compared with the size, so a test can build a map with too few or too
// many bytes.
std::string pgm_bytes(int width, int height, const std::string& raster) {
  return "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n" + raster;
}

// The width is taken from the first row, so all rows must be equally long. '3' gives 35 and 'c'
// gives 202; characters without a rule give 0, and no rows give a 0 x 0 map.
std::string pgm_from_art(const std::vector<std::string>& rows) {
  std::string raster;
  for (const std::string& row : rows) {
    for (char c : row) {
      uint8_t value = 0;
      if (c == '#') value = 100;
      else if (c >= '0' && c <= '9') value = static_cast<uint8_t>(10 * (c - '0') + 5);
      else if (c >= 'a' && c <= 'z') value = static_cast<uint8_t>(200 + (c - 'a'));
      raster.push_back(static_cast<char>(value));
    }
  }
  const int width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  return pgm_bytes(width, static_cast<int>(rows.size()), raster);
}

TempDir::TempDir() {
  std::random_device seed;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("pixtest-" + std::to_string(seed()));
    // False means the name is already taken, so another number is drawn; other errors throw. The
    // folder is therefore new, and the destructor removes nothing that was there before.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const { write_file(file(name), bytes); }
std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

// A file that cannot be opened reads as empty. run relies on this when the streams are merged, as
// no .stderr file is made then.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream split(text);
  for (std::string word; split >> word;) words.push_back(word);
  return words;
}

// The status is the exit code, or 128 plus the signal's number: a run stopped by the alarm,
// SIGALRM being 14, gives 142. A child that cannot be set up or started gives 127. The folder must
// be an absolute path, because the child opens the capture files after changing into it.
Result run(const std::string& program, const std::vector<std::string>& args, const std::string& dir, const std::string& input_path,
    bool merge_streams) {
  const std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
  const pid_t child = fork();
  if (child == 0) {
    // _exit leaves at once, without flushing output buffers copied from the test process or
    // running its exit handlers.
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open(input_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A duplicate shares the file offset with standard output, so the two streams follow each
    // other; opening the file twice would let them overwrite one another.
    const int err = merge_streams ? dup(out) : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // PIX_TEST_WRAPPER (for example valgrind) runs every program under it,
    // with a longer guard and without the address-space limit it needs.
    const char* wrapper = std::getenv("PIX_TEST_WRAPPER");
    // A pending alarm survives exec, so it still ends the program that takes this process's place.
    alarm(wrapper ? 120 : 10);
    std::vector<std::string> words = wrapper ? split_words(wrapper) : std::vector<std::string>{};
    if (!wrapper) {
#ifdef PIX_SANITIZED
      // AddressSanitizer reserves far more address space than the limit below allows, so the size
      // of a single allocation is bounded instead.
      setenv("ASAN_OPTIONS", "max_allocation_size_mb=256:allocator_may_return_null=0", 1);
#else
      const rlim_t limit = rlim_t{256} << 20;
      const struct rlimit memory = {limit, limit};
      setrlimit(RLIMIT_AS, &memory);
#endif
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings in words, which must not change from here on. execvp
    // needs the closing null, and finds a wrapper given by bare name through PATH.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails, since on success it does not return.
    _exit(127);
  }
  Result result;
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

std::string program_path(const std::string& name) { return std::string(PIX_BUILD_DIR) + "/" + name; }

::testing::AssertionResult same_text(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::istringstream e(expected), a(actual);
  std::string el, al;
  // Lines are compared without their newlines, so unequal texts can reach the end of the loop:
  // "a\n" and "a" both yield the one line "a". The message after the loop is for that case.
  for (int line = 1;; ++line) {
    const bool he = static_cast<bool>(std::getline(e, el));
    const bool ha = static_cast<bool>(std::getline(a, al));
    if (!he && !ha) break;
    if (!he || !ha || el != al) {
      return ::testing::AssertionFailure() << "first difference at line " << line << ":\n  expected: " << (he ? "\"" + el + "\"" : "<end>")
                                           << "\n  actual:   " << (ha ? "\"" + al + "\"" : "<end>") << "\n(" << expected.size() << " bytes expected, "
                                           << actual.size() << " bytes actual)";
    }
  }
  return ::testing::AssertionFailure() << "texts differ only in their final newline (" << expected.size() << " bytes expected, " << actual.size()
                                       << " bytes actual)";
}

std::string sha256_of_file(const std::string& path) {
  // The path sits in single quotes for the shell, so it must not contain one. Of the output only
  // the first 64 characters, the digest, are read.
  const std::string command = "sha256sum < '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char digest[65] = {};
  const size_t got = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(PIX_SOURCE_DIR) + "/tests/golden/" + name;
  // Being set is enough, whatever the value.
  if (std::getenv("PIX_UPDATE_GOLDEN")) {
    write_file(path, actual);
    return ::testing::AssertionSuccess();
  }
  if (!std::filesystem::exists(path)) return ::testing::AssertionFailure() << "no golden file " << path;
  ::testing::AssertionResult same = same_text(read_file(path), actual);
  if (!same) same << "\n(golden file " << path << "; PIX_UPDATE_GOLDEN=1 rewrites it)";
  return same;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so replacing "a" by "aa" ends. The text sought
  // must not be empty, as that would match everywhere.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

void run_cases(const std::string& program_name, const std::vector<Case>& cases) {
  const std::string program = program_path(program_name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    // An absolute path such as /dev/null is used as it stands; other names mean a file in the
    // case's folder.
    const std::string input = c.input[0] == '/' ? c.input : dir.file(c.input);
    const Result r = run(program, c.args, dir.path().string(), input, c.merge_streams);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(same_text(replace_all(c.out, "PROG", program), r.out)) << "standard output";
    EXPECT_TRUE(same_text(replace_all(c.err, "PROG", program), r.err)) << "standard error";
    // Only the files named in the case are checked; others the program leaves behind go unnoticed.
    for (const auto& [name, bytes] : c.outputs) {
      if (bytes == "<absent>") EXPECT_FALSE(dir.exists(name)) << name;
      else EXPECT_TRUE(same_text(bytes, dir.read(name))) << name;
    }
  }
}

}  // namespace test
