// Scanning of numbers and words exactly as the formatted scan ("%d", "%f",
// "%s", and white space in a format) consumes them, over text in memory.
//
// Each function starts at `pos` and leaves `pos` where the scan would leave
// the stream: on a failed conversion, past the white space and the partial
// number it had to read before it knew (one character of look-ahead).
// Nothing here has undefined behaviour on any input: an integer out of range
// saturates as strtol does and then keeps its low 32 bits, as the C library
// stores it into an int.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pixchain {

// A command-line number as the C library's atof reads it (never fails; text
// that is no number gives 0), rounded to the nearest 32-bit float.
float atof32(const char* text);

}  // namespace pixchain

namespace pixchain::scan {

inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skip_space(std::string_view text, size_t& pos);

// "%d"
bool read_int(std::string_view text, size_t& pos, int32_t& value);

// "%s": a run of non-white-space characters after white space.
bool read_token(std::string_view text, size_t& pos, std::string_view& token);

// "%f", for a value that is dropped: only what the scan consumes and
// whether it converts count.
bool skip_float(std::string_view text, size_t& pos);

// Saturating accumulation of decimal digits, then the low 32 bits: the int
// that "%d" stores for a number of any length.
int32_t int_from_digits(bool negative, std::string_view digits);

}  // namespace pixchain::scan
