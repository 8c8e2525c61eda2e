/*
 * Parses pixel list text one line at a time with a small state machine and hands each list head
 * and point to a sink as soon as it is read. The streaming entry points wrap their input in a
 * TextSource and share one loop; the entry point that returns a whole file runs the same loop with
 * a sink that appends to it. A bad line ends the reading with a Fatal naming the file and line, so
 * a sink may already have received the records before it.
 */
#include "formats/pixel_list.hpp"

#include <charconv>
#include <cstdlib>

#include "formats/text_source.hpp"
#include "io/fatal.hpp"

namespace pixchain {

namespace {

// No valid line comes near this; a longer one is refused before it fills memory.
constexpr size_t kMaxLine = size_t{1} << 20;

// Being noreturn, it lets the header case in read_from end with this call without falling into the
// next case.
[[noreturn]] void fail(const std::string& name, int64_t line, const char* what) {
  throw Fatal(ErrorKind::bad_input, what, {.path = name, .line = line});
}

// The first two white-space separated words of `line`; returns how many
// words it holds, counting no further than three.
int first_words(std::string_view line, std::string_view& first, std::string_view& second) {
  int count = 0;
  size_t pos = 0;
  // Stopping at three is enough to tell exactly two words from too many: "1 2 3 4" gives 3. With
  // fewer than two words, `second` is left as the caller set it.
  while (count < 3) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos == line.size()) break;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (count == 0) first = line.substr(start, pos - start);
    if (count == 1) second = line.substr(start, pos - start);
    ++count;
  }
  return count;
}

// strtod's reading of a word; plain integers, which is what pixchain
// writes, are read directly (and exactly: at most 15 digits).
bool number(std::string_view word, double& value) {
  const bool negative = !word.empty() && word[0] == '-';
  const std::string_view digits = word.substr(negative ? 1 : 0);
  // Fifteen digits stay below 2^53, so the conversion to double loses nothing. A word such as
  // "12.5" stops the loop at the point and goes on to strtod.
  if (!digits.empty() && digits.size() <= 15) {
    int64_t whole = 0;
    size_t i = 0;
    while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') whole = whole * 10 + (digits[i++] - '0');
    if (i == digits.size()) {
      // Negated after the conversion, so "-0" gives -0.0 as strtod does.
      value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
      return true;
    }
  }
  const std::string text(word);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The whole word must be used up: "1x" leaves `end` short and is refused.
  return !text.empty() && end == text.c_str() + text.size();
}

// The next line without its newline, or false at the end of the input.
bool next_line(TextSource& source, const std::string& name, int64_t line_no, std::string_view& line) {
  // The window doubles from 4096 until it holds a newline. Its cap is one byte above kMaxLine, so
  // that a line of exactly 1048576 bytes still fits together with its newline.
  for (size_t ahead = 4096;; ahead = std::min(2 * ahead, kMaxLine + 1)) {
    const std::string_view text = source.window(ahead);
    const size_t end = text.find('\n');
    if (end != std::string_view::npos) {
      line = text.substr(0, end);
      source.consume(end + 1);
      return true;
    }
    // Input may end only right after a newline; even a final "-1 -1" without one is refused.
    if (source.ended()) {
      if (text.empty()) return false;
      fail(name, line_no, "line without its newline (file cut short?)");
    }
    if (text.size() > kMaxLine) fail(name, line_no, "line longer than 1048576 bytes");
  }
}

bool read_from(TextSource& source, const std::string& name, PixelListSink& sink) {
  // kHeadOrEnd holds only just after the header, so a file may have no lists; kHead follows "-1
  // 0", which promises another list, so the terminator is refused there.
  enum { kHeader, kHeadOrEnd, kPoints, kHead, kDone } state = kHeader;
  bool float_header = false;
  int64_t line_no = 0;
  std::string_view line;
  while (next_line(source, name, line_no + 1, line)) {
    ++line_no;
    switch (state) {
      case kHeader:
        if (line == "pixel" || line == "pixel_float") {
          float_header = line == "pixel_float";
          state = kHeadOrEnd;
          continue;
        }
        fail(name, line_no, "not a pixel list file (no \"pixel\" or \"pixel_float\" header)");
      case kDone: fail(name, line_no, "data after the terminator \"-1 -1\"");
      default: break;
    }
    std::string_view first, second;
    const int words = first_words(line, first, second);
    // Markers are compared as text and before points are parsed: "-1 -1" ends the file, while
    // "-1.0 -1.0" within a list is a point.
    if (words == 2 && first == "-1" && second == "-1" && state != kHead) {
      state = kDone;
      continue;
    }
    if (words == 2 && first == "-1" && second == "0" && state == kPoints) {
      state = kHead;
      continue;
    }
    if (words == 2 && first == "list:" && (state == kHeadOrEnd || state == kHead)) {
      int64_t list_no = 0;
      const auto [end_of_number, error] = std::from_chars(second.data(), second.data() + second.size(), list_no);
      // "7x" leaves characters over, and a number beyond int64_t sets the error; both are refused.
      if (error != std::errc() || end_of_number != second.data() + second.size()) fail(name, line_no, "malformed list head");
      sink.list(list_no);
      state = kPoints;
      continue;
    }
    ListPoint point{0, 0};
    if (state != kPoints || words != 2 || !number(first, point.x) || !number(second, point.y))
      fail(name, line_no, state == kPoints ? "malformed point line" : "expected a list head \"list:  N\"");
    sink.point(point, line_no);
  }
  // Still in kHeader means that no line was read, since a first line either moves the state on or
  // throws.
  if (state == kHeader) fail(name, line_no + 1, "not a pixel list file (empty)");
  if (state != kDone) fail(name, line_no + 1, "file ends without its terminator \"-1 -1\"");
  return float_header;
}

// Relies on read_from sending a point only after a list head, so `lists.back()` exists. The file
// must outlive it.
class Collector : public PixelListSink {
 public:
  explicit Collector(PixelListFile& file) : file_(file) {}
  void list(int64_t list_no) override { file_.lists.push_back({list_no, {}}); }
  void point(const ListPoint& point, int64_t) override { file_.lists.back().points.push_back(point); }

 private:
  PixelListFile& file_;
};

}  // namespace

PixelListFile read_pixel_lists(std::string_view text, const std::string& name) {
  PixelListFile file;
  TextSource source(text);
  Collector collector(file);
  file.float_header = read_from(source, name, collector);
  return file;
}

bool read_pixel_lists(std::FILE* stream, const std::string& name, PixelListSink& sink) {
  TextSource source(stream);
  return read_from(source, name, sink);
}

bool read_pixel_lists(std::string_view text, const std::string& name, PixelListSink& sink) {
  TextSource source(text);
  return read_from(source, name, sink);
}

}  // namespace pixchain
