// cutline's command line: `cutline filename median_factor`, no options;
// every argument is an operand, as it always was.
#pragma once

#include <string>
#include <vector>

#include "cli/options.hpp"

namespace pixchain {

struct CutlineLine {
  std::string super_path;
  float median_factor = 0;
};

std::vector<cli::Option> cutline_options();

// Throws Fatal (usage, on standard output, "Usage: PROGRAM filename
// median_factor\n") unless there are two arguments.
CutlineLine parse_cutline(int argc, const char* const* argv);

}  // namespace pixchain
