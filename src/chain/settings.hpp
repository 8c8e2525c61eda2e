// What the command line of pixchain decides, parsed once.
//
//   pixchain -i EDGEMAP -o OUT [-c] [-f] [-a ratio] [-F fact]
//            [-d xx1 yy1 xx2 yy2 | -D med_mag dev | -n]
//
// Only the second character of an option counts (-closed is -c); options
// take their values unchanged, the last one wins, and the last of -d -n -D
// sets the mode. Numbers convert as atof does, then round to 32-bit floats.
#pragma once

#include <optional>
#include <string>

#include "pixchain/formats.hpp"

namespace pixchain {

enum class Mode { summary = 0, linear = 1, stats = 2, significance = 3 };

// Everything the command line said, the paths and the four line numbers
// included; output() is what of it the library needs.
struct Settings {
  std::optional<std::string> file_in;
  std::optional<std::string> file_out;
  bool closed_only = false;
  bool floating_point = false;
  float aspect_ratio = 1.0f;
  float fact = 2.0f;
  float xx1 = 0, yy1 = 0, xx2 = 0, yy2 = 0;
  float med_mag = 0, dev = 0;
  Mode mode = Mode::summary;

  // The format and the decision of the mode, with the point form and ratio.
  OutputOptions output() const;
};

// The usage text, with the current value of `fact` in its -F line.
std::string usage_text(const char* program, float fact);

// Parses argv[1..argc-1]. Every "-a" appends its "aspect ratio is: %f\n"
// line to `notes` (standard output) as it is parsed, also when a later
// argument is rejected. Throws Fatal (standard error, usage text included)
// for an unknown option, a missing value or a missing file name.
Settings parse_command_line(int argc, const char* const* argv, std::string& notes);

}  // namespace pixchain
