// pixdraw's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"

namespace pixchain {

struct PixdrawLine {
  std::string lists_path = "-", map_path, pgm_path, raw_path;
  int width = 0, height = 0;
  float aspect_ratio = 1.0f;
};

std::vector<cli::Option> pixdraw_options(PixdrawLine& line);
std::string pixdraw_usage();

// Throws Fatal (usage: the message and the usage text) for a bad command
// line; nothing (with the status in `answered`) when --help or --version
// was answered.
PixdrawLine parse_pixdraw(int argc, const char* const* argv, std::optional<int>& answered);

}  // namespace pixchain
