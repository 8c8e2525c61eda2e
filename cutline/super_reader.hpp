// Reading the line records of a super file.
//
// The reader is driven by keywords, not lines: every character from the
// current position up to and including the next colon is a keyword (white
// space included), looked up in the table
//   "list:" 1   "line:" 2   "arc:" 3   "endl:" 4   "endf:" 5
// and followed by what that keyword takes:
//   list:  an optional list number, dropped
//   line:  a real number and four integers; the last two (length and mean
//          magnitude) are kept. Numbers that cannot be read count as 0.
//   arc:   a warning line, nothing more is read for it
//   endl:  ends a group; endf: ends the data (nothing after it is read)
// Unknown keywords are passed over; the next keyword starts right after
// their colon.
//
// Failures (Fatal, standard output): "not super data file - aborting\n"
// when the first word is not exactly "super", "ERROR: too many points\n"
// past `max_records`, and "ERROR: end of file before endf: - aborting\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pix {

struct SuperRecords {
  std::vector<int32_t> lengths;     // in file order
  std::vector<int32_t> magnitudes;  // in file order
};

// The capacity of cutline itself; the library has none unless asked.
inline constexpr size_t kCutlineMaxRecords = 100000;
inline constexpr size_t kNoRecordLimit = 0;

// Reads a whole super file held in `text`. Warnings for standard output are
// appended to `notes` in the order they arise.
SuperRecords read_super(std::string_view text, size_t max_records, std::string& notes);

// Reads `path` whole, then as above; "cant open %s\n" (standard output) when
// it cannot be opened or is a directory.
SuperRecords read_super_file(const std::string& path, size_t max_records, std::string& notes);

// 0 when the two zero-terminated strings are equal; otherwise the difference
// of the first differing characters, as signed chars.
int strcmp2(const char* a, const char* b);

// The keyword code of a keyword (colon included): 1..5 from the table, 0 for
// anything else.
int curve_type(const char* keyword);

}  // namespace pix
