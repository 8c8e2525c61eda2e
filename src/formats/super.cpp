#include "formats/super.hpp"

#include <cerrno>

#include "formats/text_source.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "io/scan.hpp"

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

// Reads from a TextSource: white space and keywords a character at a time,
// numbers as scans over the window, so that memory follows the records,
// not the file.
class Reader {
 public:
  Reader(TextSource& source, size_t max_records, std::string& notes) : source_(source), max_records_(max_records), notes_(notes) {}

  // The first word, seen up to its first NUL, must be "super". The answer
  // is known after at most six characters; the rest of the word is passed.
  void check_first_word() {
    skip_space();
    std::string first;
    bool seen_nul = false;
    for (int c = source_.peek(); c != EOF && !scan::is_space(c); c = source_.peek()) {
      source_.get();
      if (c == '\0') seen_nul = true;
      if (!seen_nul) first.push_back(static_cast<char>(c));
      if (first.size() > 5 || std::string_view("super").substr(0, first.size()) != first || (seen_nul && first != "super")) throw not_super();
    }
    if (first != "super") throw not_super();
    skip_space();
  }

  // One call reads up to and including the next "endl:" or "endf:"; returns
  // true at "endf:".
  bool read_line() {
    for (;;) {
      switch (next_keyword()) {
        case kList: {
          const bool read = source_.parse([](std::string_view text, size_t& pos) {
            int32_t ignored;
            return scan::read_int(text, pos, ignored);
          });
          if (read) skip_space();
          break;
        }
        case kLine: read_record(); break;
        case kArc: notes_ += "warning! ARC in data - ignoring\n"; break;
        case kEndList: skip_space(); return false;
        case kEndFile: return true;
        default: break;
      }
    }
  }

  SuperRecords take() { return std::move(records_); }

 private:
  static Fatal not_super() { return Fatal(ErrorKind::not_super, "not a super file (no \"super\" first)"); }

  void skip_space() {
    while (scan::is_space(source_.peek())) source_.get();
  }

  int next_keyword() {
    char keyword[kKeywordCapacity];
    size_t used = 0;
    bool overlong = false;
    for (;;) {
      const int c = source_.get();
      if (c == EOF) throw Fatal(ErrorKind::super_ended, "the file ends before \"endf:\"");
      if (used + 1 < kKeywordCapacity) keyword[used++] = static_cast<char>(c);
      else overlong = true;
      if (c == ':') break;
    }
    keyword[used] = '\0';
    return overlong ? 0 : curve_type(keyword);
  }

  // "%f %d %d %d %d\n": the scan stops at the first field it cannot read.
  void read_record() {
    if (max_records_ != kNoRecordLimit && records_.lengths.size() >= max_records_)
      throw Fatal(ErrorKind::too_many_records, format("more than %zu line records", max_records_), {.value = static_cast<int64_t>(max_records_)});
    int32_t length = 0, magnitude = 0;
    const bool complete = source_.parse([](std::string_view text, size_t& pos) { return scan::skip_float(text, pos); }) && read_int() && read_int() &&
                          read_int(&length) && read_int(&magnitude);
    if (complete) skip_space();
    records_.lengths.push_back(length);
    records_.means.push_back(magnitude);
  }

  bool read_int(int32_t* value = nullptr) {
    return source_.parse([value](std::string_view text, size_t& pos) {
      int32_t read = 0;
      const bool ok = scan::read_int(text, pos, read);
      if (ok && value) *value = read;
      return ok;
    });
  }

  TextSource& source_;
  size_t max_records_;
  std::string& notes_;
  SuperRecords records_;
};

SuperRecords read_super_from(TextSource& source, size_t max_records, const std::string& path) {
  std::string warnings;
  Reader reader(source, max_records, warnings);
  try {
    reader.check_first_word();
    while (!reader.read_line()) {
    }
  } catch (const Fatal& failure) {
    // The warnings met on the way are printed before the failure.
    ErrorFields fields = failure.fields();
    fields.path = path;
    fields.warnings = warnings;
    throw Fatal(failure.kind(), failure.message(), std::move(fields));
  }
  SuperRecords records = reader.take();
  records.warnings = std::move(warnings);
  return records;
}

}  // namespace

SuperRecords read_super_file(const std::string& path, size_t max_records) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file) throw cannot_open(path, errno, "super");
  TextSource source(file->stream());
  return read_super_from(source, max_records, path);
}

SuperRecords read_super(std::string_view text, size_t max_records) {
  TextSource source(text);
  return read_super_from(source, max_records, {});
}

}  // namespace pixchain
