// Internals of the super-file reader, for cutline and the tests.
#pragma once

#include "pixchain/formats.hpp"

namespace pixchain {

// The capacity of cutline itself; the library has none unless asked.
inline constexpr size_t kCutlineMaxRecords = 100000;

// 0 when the two zero-terminated strings are equal; otherwise the difference
// of the first differing characters, as signed chars.
int strcmp2(const char* a, const char* b);

// The keyword code of a keyword (colon included): 1..5 from the table, 0 for
// anything else.
int curve_type(const char* keyword);

}  // namespace pixchain
