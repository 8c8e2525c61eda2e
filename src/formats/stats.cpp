// Statistics lines: "%03d %03d\n", length and mean.
#include <charconv>

#include "io/fatal.hpp"
#include "pixchain/formats.hpp"

namespace pixchain {

namespace {

// A run of decimal digits from `pos`, at least one.
bool digits(std::string_view text, size_t& pos, int64_t& value) {
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  // from_chars alone would accept a minus sign, so the first character is checked here.
  if (first == last || *first < '0' || *first > '9') return false;
  const auto [end, error] = std::from_chars(first, last, value);
  // A number too large for int64_t ends up here.
  if (error != std::errc()) return false;
  pos = static_cast<size_t>(end - text.data());
  return true;
}

}  // namespace

StatsRecords read_stats(std::string_view text, const std::string& name) {
  StatsRecords records;
  size_t pos = 0;
  // One pass per line; empty text gives no records.
  for (int line = 1; pos < text.size(); ++line) {
    int64_t length = 0, mean = 0;
    // Order matters: each `pos` is checked against the end before it is read, and reading steps
    // past the separator. Exactly one space and a closing newline are required, on the last line
    // too.
    if (!digits(text, pos, length) || pos >= text.size() || text[pos++] != ' ' || !digits(text, pos, mean) || pos >= text.size() ||
        text[pos++] != '\n')
      throw Fatal(ErrorKind::bad_input, "not a statistics line \"LENGTH MEAN\"", {.path = name, .line = line});
    records.lengths.push_back(length);
    records.means.push_back(mean);
  }
  return records;
}

}  // namespace pixchain
