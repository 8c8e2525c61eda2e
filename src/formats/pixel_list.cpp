#include "pixchain/formats.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "image/fatal.hpp"

namespace pixchain {

namespace {

[[noreturn]] void fail(const std::string& name, int line, const char* what) {
  throw Fatal(ErrorKind::bad_input, Stream::err, format("%s:%d: %s\n", name.c_str(), line, what));
}

// Splits a line into its white-space separated words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) result.push_back(line.substr(start, pos - start));
  }
  return result;
}

bool number(std::string_view word, double& value) {
  const std::string text(word);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

PixelListFile read_pixel_lists(std::string_view text, const std::string& name) {
  PixelListFile file;
  enum { kHeader, kHeadOrEnd, kPoints, kHead, kDone } state = kHeader;
  int line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) fail(name, line_no + 1, "line without its newline (file cut short?)");
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    const std::vector<std::string_view> w = words(line);
    switch (state) {
      case kHeader:
        if (line == "pixel" || line == "pixel_float") {
          file.float_header = line == "pixel_float";
          state = kHeadOrEnd;
          continue;
        }
        fail(name, line_no, "not a pixel list file (no \"pixel\" or \"pixel_float\" header)");
      case kDone: fail(name, line_no, "data after the terminator \"-1 -1\"");
      default: break;
    }
    if (w.size() == 2 && w[0] == "-1" && w[1] == "-1" && state != kHead) {
      state = kDone;
      continue;
    }
    if (w.size() == 2 && w[0] == "-1" && w[1] == "0" && state == kPoints) {
      state = kHead;
      continue;
    }
    if (w.size() == 2 && w[0] == "list:" && (state == kHeadOrEnd || state == kHead)) {
      int64_t list_no = 0;
      const auto [end_of_number, error] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), list_no);
      if (error != std::errc() || end_of_number != w[1].data() + w[1].size()) fail(name, line_no, "malformed list head");
      file.lists.push_back({list_no, {}});
      state = kPoints;
      continue;
    }
    ListPoint point{0, 0, line_no};
    if (state != kPoints || w.size() != 2 || !number(w[0], point.x) || !number(w[1], point.y))
      fail(name, line_no, state == kPoints ? "malformed point line" : "expected a list head \"list:  N\"");
    file.lists.back().points.push_back(point);
  }
  if (state == kHeader) fail(name, line_no + 1, "not a pixel list file (empty)");
  if (state != kDone) fail(name, line_no + 1, "file ends without its terminator \"-1 -1\"");
  return file;
}

}  // namespace pixchain
