// pixplot's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "pixchain/decision.hpp"

namespace pixchain {

struct PixplotLine {
  Decision::Kind kind = Decision::Kind::none;  // the last of -d and -D
  float xx1 = 0, yy1 = 0, xx2 = 0, yy2 = 0;    // -d
  float med_mag = 0, dev = 0, fact = 2.0f;     // -D, -F
  std::string kept_path;
  std::vector<std::string> paths;

  Decision decision() const;
};

std::vector<cli::Option> pixplot_options(PixplotLine& line);
std::string pixplot_usage();

// Throws Fatal (usage: the message and the usage text) for a bad command
// line; nothing (with the status in `answered`) when --help or --version
// was answered.
PixplotLine parse_pixplot(int argc, const char* const* argv, std::optional<int>& answered);

}  // namespace pixchain
