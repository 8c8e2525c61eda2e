#include "formats/super.hpp"

#include "image/fatal.hpp"
#include "image/file.hpp"
#include "image/scan.hpp"

namespace pixchain {

int strcmp2(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    if (a[i] != b[i]) return static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
    if (a[i] == '\0') return 0;
  }
}

int curve_type(const char* keyword) {
  static const char* const table[] = {"list:", "line:", "arc:", "endl:", "endf:"};
  for (int code = 1; code <= 5; ++code)
    if (strcmp2(keyword, table[code - 1]) == 0) return code;
  return 0;
}

namespace {

enum Keyword { kList = 1, kLine = 2, kArc = 3, kEndList = 4, kEndFile = 5 };

// Room for any keyword of the table; longer text before a colon is no keyword.
constexpr size_t kKeywordCapacity = 64;

class Reader {
 public:
  Reader(std::string_view text, size_t max_records, std::string& notes)
      : text_(text), max_records_(max_records), notes_(notes) {}

  void check_first_word() {
    std::string_view word;
    std::string first;
    if (scan::read_token(text_, pos_, word)) first.assign(word.substr(0, word.find('\0')));
    scan::skip_space(text_, pos_);
    if (strcmp2(first.c_str(), "super") != 0) throw Fatal(ErrorKind::bad_input, Stream::out, "not super data file - aborting\n");
  }

  // One call reads up to and including the next "endl:" or "endf:"; returns
  // true at "endf:".
  bool read_line() {
    for (;;) {
      switch (next_keyword()) {
        case kList: {
          int32_t ignored;
          if (scan::read_int(text_, pos_, ignored)) scan::skip_space(text_, pos_);
          break;
        }
        case kLine: read_record(); break;
        case kArc: notes_ += "warning! ARC in data - ignoring\n"; break;
        case kEndList: scan::skip_space(text_, pos_); return false;
        case kEndFile: return true;
        default: break;
      }
    }
  }

  SuperRecords take() { return std::move(records_); }

 private:
  int next_keyword() {
    char keyword[kKeywordCapacity];
    size_t used = 0;
    bool overlong = false;
    for (;;) {
      if (pos_ >= text_.size()) throw Fatal(ErrorKind::bad_input, Stream::out, "ERROR: end of file before endf: - aborting\n");
      const char c = text_[pos_++];
      if (used + 1 < kKeywordCapacity) keyword[used++] = c;
      else overlong = true;
      if (c == ':') break;
    }
    keyword[used] = '\0';
    return overlong ? 0 : curve_type(keyword);
  }

  // "%f %d %d %d %d\n": the scan stops at the first field it cannot read.
  void read_record() {
    if (max_records_ != kNoRecordLimit && records_.lengths.size() >= max_records_)
      throw Fatal(ErrorKind::bad_input, Stream::out, "ERROR: too many points\n");
    int32_t length = 0, magnitude = 0, ignored = 0;
    const bool complete = scan::skip_float(text_, pos_) && scan::read_int(text_, pos_, ignored) &&
                          scan::read_int(text_, pos_, ignored) && scan::read_int(text_, pos_, length) &&
                          scan::read_int(text_, pos_, magnitude);
    if (complete) scan::skip_space(text_, pos_);
    records_.lengths.push_back(length);
    records_.magnitudes.push_back(magnitude);
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t max_records_;
  std::string& notes_;
  SuperRecords records_;
};

}  // namespace

SuperRecords read_super(std::string_view text, size_t max_records, std::string& notes) {
  Reader reader(text, max_records, notes);
  reader.check_first_word();
  while (!reader.read_line()) {
  }
  return reader.take();
}

SuperRecords read_super_file(const std::string& path, size_t max_records, std::string& notes) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file) throw Fatal(ErrorKind::io, Stream::out, format("cant open %s\n", path.c_str()));
  const std::string text = read_all(file->stream());
  return read_super(text, max_records, notes);
}

}  // namespace pixchain
