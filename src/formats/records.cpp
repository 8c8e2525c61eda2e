/*
 * Builds each record piece by piece in the caller's buffer; every function returns the characters
 * it wrote, which is where the next piece goes. Integers take the digit tables or to_chars, while
 * a float is first tested for being plainly whole and otherwise goes to snprintf. The point forms
 * share one template that is given the number formatter.
 */
#include "formats/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pixchain::records {

namespace {

size_t put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

// The longest int64_t, sign included, takes 20 characters, so 24 bytes always suffice and the
// error code needs no check. No NUL is written.
size_t put_int(char* out, int64_t value) { return static_cast<size_t>(std::to_chars(out, out + 24, value).ptr - out); }

// Right-aligned in at least `digits` characters: "%4d" with fill ' ',
// "%03d" with fill '0'. A negative number zero-filled puts its sign before
// the zeros, so that rare case is left to snprintf.
size_t put_padded(char* out, int64_t value, size_t digits, char fill) {
  // "%03d" of -5 is "-05"; filling in front of the text would give "0-5".
  if (value < 0 && fill == '0') return static_cast<size_t>(std::snprintf(out, 32, "%0*lld", static_cast<int>(digits), static_cast<long long>(value)));
  char text[24];
  const size_t n = put_int(text, value);
  size_t pad = 0;
  while (pad + n < digits) out[pad++] = fill;
  std::memcpy(out + pad, text, n);
  return pad + n;
}

// A float that printf would print as a plain integer: whole, not -0, and
// small enough for the integer path.
bool plain_integer(float value, int64_t& whole) {
  // Written as a negation so that NaN is refused too; casting it or an infinity to int64_t would
  // be undefined.
  if (!(std::fabs(value) < 1e15f)) return false;
  const double v = static_cast<double>(value);
  // printf keeps the sign of -0, which an integer would lose.
  if (v != std::trunc(v) || (v == 0.0 && std::signbit(v))) return false;
  whole = static_cast<int64_t>(v);
  return true;
}

}  // namespace

size_t whole_4_0f(char* out, int64_t whole) {
  // The table path covers 0 to 99999; the rest is padded by hand: -5 gives "  -5", and 123456 is
  // written whole.
  return whole >= 0 && whole < 100000 ? width4(out, static_cast<int32_t>(whole)) : put_padded(out, whole, 4, ' ');
}

size_t whole_f(char* out, int64_t whole) {
  const size_t n = put_int(out, whole);
  return n + put(out + n, ".000000");
}

size_t format_4_0f(char* out, float value) {
  int64_t whole;
  if (plain_integer(value, whole)) return whole_4_0f(out, whole);
  // Half a record is ample: the largest float has 39 digits, and "%f" adds a point and six
  // decimals. The NUL is overwritten by the space or newline that follows in a point line.
  return static_cast<size_t>(std::snprintf(out, kMaxRecord / 2, "%4.0f", static_cast<double>(value)));
}

size_t format_f(char* out, float value) {
  int64_t whole;
  if (plain_integer(value, whole)) return whole_f(out, whole);
  return static_cast<size_t>(std::snprintf(out, kMaxRecord / 2, "%f", static_cast<double>(value)));
}

size_t line_record(char* out, int64_t length, int64_t mean) {
  size_t n = put(out, "line: 0.0 ");
  // Nearly every chain: the pair once from the table, then copied.
  if (0 <= length && length < 10000 && 0 <= mean && mean < 10000) {
    const size_t pair = n;
    // Four bytes are stored whatever the length, so the pieces must be written left to right, each
    // covering the spare bytes of the one before.
    n += small_decimal(out + n, static_cast<int32_t>(length));
    out[n++] = ' ';
    n += small_decimal(out + n, static_cast<int32_t>(mean));
    const size_t pair_size = n - pair;
    out[n++] = ' ';
    // For 120 and 87 the six bytes "120 87" are repeated after a space, giving "line: 0.0 120 87
    // 120 87".
    std::memmove(out + n, out + pair, pair_size);
    n += pair_size;
    out[n++] = '\n';
    return n;
  }
  n += put_int(out + n, length);
  out[n++] = ' ';
  n += put_int(out + n, mean);
  out[n++] = ' ';
  n += put_int(out + n, length);
  out[n++] = ' ';
  n += put_int(out + n, mean);
  out[n++] = '\n';
  return n;
}

size_t stats_line(char* out, int64_t length, int64_t mean) {
  // Three is a minimum width: 7 gives "007", 1234 stays "1234".
  size_t n = put_padded(out, length, 3, '0');
  out[n++] = ' ';
  n += put_padded(out + n, mean, 3, '0');
  out[n++] = '\n';
  return n;
}

size_t list_head(char* out, int64_t list_no) {
  size_t n = put(out, "list:  ");
  n += put_int(out + n, list_no);
  out[n++] = '\n';
  return n;
}

namespace {

// x, a space, y, a newline.
template <class T, class Format>
size_t point_line(char* out, T x, T y, Format&& format) {
  size_t n = format(out, x);
  out[n++] = ' ';
  n += format(out + n, y);
  out[n++] = '\n';
  return n;
}

}  // namespace

size_t point_integer_form(char* out, float x, float y) { return point_line(out, x, y, format_4_0f); }
size_t point_real_form(char* out, float x, float y) { return point_line(out, x, y, format_f); }

// The header's extern declaration gives this constant external linkage, so its inline functions
// share these tables.
constexpr DigitTables kDigits;

size_t point_integer_form_whole(char* out, int32_t x, int32_t y) { return point_line(out, int64_t{x}, int64_t{y}, whole_4_0f); }
size_t point_real_form_whole(char* out, int32_t x, int32_t y) { return point_line(out, int64_t{x}, int64_t{y}, whole_f); }

}  // namespace pixchain::records
