/*
 * These scanners walk text in memory with a position that the caller holds, so successive calls
 * read successive items. read_int, read_token and skip_float pass leading white space through
 * skip_space, advance over their item and return whether it was complete. A failed call has moved
 * the position too, so a caller that wants to try another reading must save it first.
 */
#include "io/scan.hpp"

#include <cstdlib>
#include <limits>
#include <string>

namespace pixchain {

float atof32(const char* text) { return static_cast<float>(std::atof(text)); }

}  // namespace pixchain

namespace pixchain::scan {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches `word` case-insensitively at pos; returns how many characters matched.
size_t match_word(std::string_view text, size_t pos, std::string_view word) {
  // `word` must be in lower case, since only the text is folded. A partial count matters to
  // skip_float: "in5" gives 2 for "inf", and those two characters are consumed.
  size_t n = 0;
  while (n < word.size() && pos + n < text.size() && lower(text[pos + n]) == word[n]) ++n;
  return n;
}

}  // namespace

void skip_space(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
}

int32_t int_from_digits(bool negative, std::string_view digits) {
  // strtol's range, then the conversion to int that keeps the low 32 bits.
  constexpr uint64_t limit_positive = uint64_t{std::numeric_limits<int64_t>::max()};
  constexpr uint64_t limit_negative = limit_positive + 1;
  const uint64_t limit = negative ? limit_negative : limit_positive;
  uint64_t magnitude = 0;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the product cannot wrap. With the positive limit
    // 9223372036854775807 and magnitude 922337203685477580, a digit 7 still fits, while 8
    // saturates.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  const uint64_t bits = negative ? (~magnitude + 1) : magnitude;
  // 4294967297 becomes 1; a saturated positive number becomes -1 and a saturated negative one 0.
  return static_cast<int32_t>(static_cast<uint32_t>(bits & 0xffffffffu));
}

bool read_int(std::string_view text, size_t& pos, int32_t& value) {
  skip_space(text, pos);
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  // A lone sign fails here with the sign consumed and `value` untouched.
  if (pos == start) return false;
  value = int_from_digits(negative, text.substr(start, pos - start));
  return true;
}

bool read_token(std::string_view text, size_t& pos, std::string_view& token) {
  skip_space(text, pos);
  const size_t start = pos;
  while (pos < text.size() && !is_space(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos == start) return false;
  // The token is a view into `text`, valid only as long as the characters behind it.
  token = text.substr(start, pos - start);
  return true;
}

bool skip_float(std::string_view text, size_t& pos) {
  skip_space(text, pos);
  size_t p = pos;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  bool complete = false;
  auto digits = [&](auto accept) {
    size_t n = 0;
    while (p < text.size() && accept(text[p])) ++p, ++n;
    return n;
  };
  // Digits with at most one point among them, then an optional exponent of
  // decimal digits after `mark` (hex floats too have a decimal exponent).
  auto mantissa_and_exponent = [&](auto is_part, char mark) {
    size_t mantissa = digits(is_part);
    if (p < text.size() && text[p] == '.') {
      ++p;
      mantissa += digits(is_part);
    }
    // "5." and ".5" pass, a lone "." does not.
    if (mantissa == 0) return false;
    if (p >= text.size() || lower(text[p]) != mark) return true;
    ++p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    // Once the mark is consumed there is no going back: "1e" and "1e+" fail, though "1" alone
    // converts.
    return digits(is_digit) > 0;
  };
  if (size_t n = match_word(text, p, "inf"); n > 0) {
    p += n;
    if (n == 3) {
      const size_t rest = match_word(text, p, "inity");
      p += rest;
      // Either "inf" or "infinity" in full: "infi" consumes four characters and fails.
      complete = rest == 0 || rest == 5;
    }
  } else if (size_t m = match_word(text, p, "nan"); m > 0) {
    p += m;
    if (m == 3) {
      complete = true;
      if (p < text.size() && text[p] == '(') {
        ++p;
        while (p < text.size() && (is_digit(text[p]) || (lower(text[p]) >= 'a' && lower(text[p]) <= 'z') || text[p] == '_')) ++p;
        complete = p < text.size() && text[p] == ')';
        if (complete) ++p;
      }
    }
  } else if (p + 1 < text.size() && text[p] == '0' && lower(text[p + 1]) == 'x') {
    p += 2;
    complete = mantissa_and_exponent(is_hex, 'p');
  } else {
    complete = mantissa_and_exponent(is_digit, 'e');
  }
  // Stored on success and failure alike, so partial input stays consumed.
  pos = p;
  return complete;
}

}  // namespace pixchain::scan
