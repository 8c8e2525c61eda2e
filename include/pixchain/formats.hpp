// The three text formats of pixchain, each read and written here.
//
// Super file (one record per chain; cutline's input):
//   super
//   list:
//   line: 0.0 LENGTH MEAN LENGTH MEAN        "line: 0.0 %d %d %d %d\n"
//   endl:
//   endf:
// Pixel list file (the points of the chains a decision keeps):
//   pixel | pixel_float                     the header; pixel_float with real_form
//   list:  N                                the list number, then one point line
//   X Y                                     per pixel: "%4.0f %4.0f\n", or "%f %f\n"
//                                           for open-pass chains under real_form
//   -1 0                                    between two lists
//   -1 -1                                   the terminator, always last
//   X is the column, Y the row divided by the aspect ratio (in float; the
//   closed pass rounds it, half up).
// Statistics lines: "%03d %03d\n" (length, mean) per chain, nothing else.
//
// MEAN is always the truncated integer mean of the chain's pixel values.
// Writers go to any ByteSink (a file or memory); readers take the bytes.
#pragma once

#include "pixchain/export.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pixchain/decision.hpp"
#include "pixchain/output.hpp"
#include "pixchain/trace.hpp"

namespace pixchain {

enum class Format { super, pixel_list, stats };

// What is written (the format and its point form) and what is kept (the
// decision), as two separate choices.
struct OutputOptions {
  Format format = Format::super;
  Decision decision;          // which chains a pixel list file holds (none: all of them)
  bool closed_only = false;   // open-pass chains are not written (they keep their numbers)
  bool real_form = false;     // "%f %f" points for open-pass chains, and the pixel_float header
  float aspect_ratio = 1.0f;  // y = row / aspect_ratio
};

// The file of the chains it takes, as they are traced: the format's header
// when it is made, the records of each chain that is written, and the
// trailer in finish(). A super file and statistics lines hold every chain,
// a pixel list file those the decision keeps; closed_only drops the open
// pass's. Needs Chain::points for a pixel list file.
class PIXCHAIN_API ChainWriter final : public ChainSink {
 public:
  ChainWriter(const OutputOptions& options, ByteSink& out);
  void take(const Chain& chain) override;
  void finish();

 private:
  PIXCHAIN_HIDDEN void write_points(const Chain& chain);

  OutputOptions options_;
  ByteSink& out_;
  bool flag_ = false;  // a list has been written to the pixel list file
};

// The same for chains traced already.
PIXCHAIN_API void write_chains(const Chains& chains, const OutputOptions& options, ByteSink& out);

// --- Super files -----------------------------------------------------------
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

struct SuperRecords {
  std::vector<int32_t> lengths;  // in file order
  std::vector<int32_t> means;    // in file order (the mean magnitudes)
  std::string warnings;          // for standard output, in the order they arose
};

// No limit on the records, as max_records below.
inline constexpr size_t kNoRecordLimit = 0;

// Reads a whole super file held in `text`, with the warnings it gave.
// Throws Fatal: not_super when the first word is not exactly "super",
// too_many_records past `max_records`, super_ended without "endf:"; each
// with the warnings met before it (ErrorFields::warnings).
PIXCHAIN_API SuperRecords read_super(std::string_view text, size_t max_records);

// As above from `path`; not_found or cannot_open when it cannot be opened
// or is a directory.
PIXCHAIN_API SuperRecords read_super_file(const std::string& path, size_t max_records);

// --- Pixel list files ------------------------------------------------------

struct ListPoint {
  double x, y;
};

struct PixelList {
  int64_t number = 0;
  std::vector<ListPoint> points;
};

struct PixelListFile {
  bool float_header = false;
  std::vector<PixelList> lists;
};

// Reads a whole file into memory. Throws Fatal (bad_input, standard error)
// naming the file and line: "NAME:LINE: what\n".
PIXCHAIN_API PixelListFile read_pixel_lists(std::string_view text, const std::string& name);

// --- Statistics lines ------------------------------------------------------

struct StatsRecords {
  std::vector<int64_t> lengths;
  std::vector<int64_t> means;
};

// Each line two non-negative decimal integers and its newline; throws Fatal
// (bad_input, standard error) "NAME:LINE: what\n" otherwise.
PIXCHAIN_API StatsRecords read_stats(std::string_view text, const std::string& name);

}  // namespace pixchain
