// pixedge's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "pixchain/photographs.hpp"

namespace pixchain {

struct PixedgeLine {
  EdgeOptions options;
  bool verbose = false;
  int threads = 0;                 // 0: the processors
  std::vector<std::string> paths;  // the image, the map to write
};

std::vector<cli::Option> pixedge_options(PixedgeLine& line);
std::string pixedge_usage();

// Throws Fatal (usage: the message and the usage text) for a bad command
// line; nothing (with the status in `answered`) when --help or --version
// was answered.
PixedgeLine parse_pixedge(int argc, const char* const* argv, std::optional<int>& answered);

}  // namespace pixchain
