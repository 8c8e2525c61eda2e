// The bytes of the three output formats, each written once.
//
// Super file:        "super\nlist:\n"  {"line: 0.0 %d %d %d %d\n"}  "endl:\nendf:\n"
//                    (length, mean, length, mean)
// Pixel list file:   "pixel\n" or "pixel_float\n", then per written list
//                    ["-1 0\n" before all but the first] "list:  %d\n" and one
//                    point line per pixel, "%4.0f %4.0f\n" (integer form) or
//                    "%f %f\n" (real form); ends with "-1 -1\n".
// Statistics lines:  "%03d %03d\n" (length, mean), no header or trailer.
//
// Numbers are formatted without printf where the result is plainly an
// integer; every other value goes through snprintf, so the bytes are
// printf's in every case.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace pixchain::records {

inline constexpr std::string_view kSuperHeader = "super\nlist:\n";
inline constexpr std::string_view kSuperTrailer = "endl:\nendf:\n";
inline constexpr std::string_view kPixelHeader = "pixel\n";
inline constexpr std::string_view kPixelFloatHeader = "pixel_float\n";
inline constexpr std::string_view kListSeparator = "-1 0\n";
inline constexpr std::string_view kFileTerminator = "-1 -1\n";

// Room for the longest record any of these produce.
inline constexpr size_t kMaxRecord = 160;

// Each writes one record into `out` (at least kMaxRecord bytes) and returns
// its length.
size_t line_record(char* out, int64_t length, int64_t mean);
size_t stats_line(char* out, int64_t length, int64_t mean);
size_t list_head(char* out, int64_t list_no);
size_t point_integer_form(char* out, float x, float y);
size_t point_real_form(char* out, float x, float y);

// The same two point forms for coordinates known to be whole numbers that
// a float holds exactly (|v| < 2^24): the bytes of the float forms, faster.
size_t point_integer_form_whole(char* out, int32_t x, int32_t y);
size_t point_real_form_whole(char* out, int32_t x, int32_t y);

// "%4d" from two tables made at compile time: below 10000 four characters,
// leading zeros blank; up to 99999 a digit and four more, zeros kept. The
// point lines of a map up to 100000 pixels a side: nearly every line written.
// A third holds "%d" below 10000, for the numbers of a line record.
struct DigitTables {
  char blank_padded[10000][4];
  char zero_padded[10000][4];
  char left_aligned[10000][4];  // "%d", the bytes after it zero
  constexpr DigitTables() : blank_padded{}, zero_padded{}, left_aligned{} {
    for (int v = 0; v < 10000; ++v) {
      for (int i = 3, rest = v; i >= 0; --i, rest /= 10) {
        zero_padded[v][i] = static_cast<char>('0' + rest % 10);
        blank_padded[v][i] = rest > 0 || i == 3 ? zero_padded[v][i] : ' ';
      }
      const int n = 1 + (v >= 10) + (v >= 100) + (v >= 1000);
      for (int i = 0; i < n; ++i) left_aligned[v][i] = zero_padded[v][4 - n + i];
    }
  }
};
extern const DigitTables kDigits;

// "%d" of 0 <= value < 10000; returns the characters written (it stores
// four).
inline size_t small_decimal(char* out, int32_t value) {
  std::memcpy(out, kDigits.left_aligned[value], 4);
  return 1 + static_cast<size_t>(value >= 10) + static_cast<size_t>(value >= 100) + static_cast<size_t>(value >= 1000);
}

// "%4d" of 0 <= value < 100000; returns the characters written.
inline size_t width4(char* out, int32_t value) {
  if (value < 10000) {
    std::memcpy(out, kDigits.blank_padded[value], 4);
    return 4;
  }
  out[0] = static_cast<char>('0' + value / 10000);
  std::memcpy(out + 1, kDigits.zero_padded[value % 10000], 4);
  return 5;
}

// Both numbers of a point line within the tables: 0 <= x, y < 100000.
inline bool in_tables(int32_t x, int32_t y) { return static_cast<uint32_t>(x) < 100000 && static_cast<uint32_t>(y) < 100000; }

// point_integer_form_whole, inline where both fit the tables.
inline size_t point_line_whole(char* out, int32_t x, int32_t y) {
  if (!in_tables(x, y)) return point_integer_form_whole(out, x, y);
  size_t n = width4(out, x);
  out[n++] = ' ';
  n += width4(out + n, y);
  out[n++] = '\n';
  return n;
}

// Single conversions, exposed for testing against printf.
size_t format_4_0f(char* out, float value);  // "%4.0f"
size_t format_f(char* out, float value);     // "%f"

}  // namespace pixchain::records
