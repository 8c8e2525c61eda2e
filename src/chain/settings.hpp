// What the command line of pixchain decides (cli/pixchain_line.hpp reads
// it), for the run.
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

}  // namespace pixchain
