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

// "%4d" of 0 .. 9999, four characters each, for the point lines of maps
// smaller than 10000 x 10000: nearly every line written.
struct Width4Table {
  char text[10000][4];
  constexpr Width4Table() : text{} {
    for (int v = 0; v < 10000; ++v)
      for (int i = 3, rest = v; i >= 0; --i, rest /= 10) text[v][i] = rest > 0 || i == 3 ? static_cast<char>('0' + rest % 10) : ' ';
  }
};
extern const Width4Table kWidth4;

// point_integer_form_whole, inline where both fit in four characters.
inline size_t point_line_whole(char* out, int32_t x, int32_t y) {
  if (static_cast<uint32_t>(x) >= 10000 || static_cast<uint32_t>(y) >= 10000) return point_integer_form_whole(out, x, y);
  std::memcpy(out, kWidth4.text[x], 4);
  out[4] = ' ';
  std::memcpy(out + 5, kWidth4.text[y], 4);
  out[9] = '\n';
  return 10;
}

// Single conversions, exposed for testing against printf.
size_t format_4_0f(char* out, float value);  // "%4.0f"
size_t format_f(char* out, float value);     // "%f"

}  // namespace pixchain::records
