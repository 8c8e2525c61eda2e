// pixthresh's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "job/batch.hpp"

namespace pixchain {

struct PixthreshLine {
  BatchOptions options;  // the decision, threads and jobs are set once all is read
  std::vector<std::string> maps;
  std::string outdir;
  int threads = 0;  // -t; 0: chosen from the processors
  int jobs = 0;     // -j; 0: chosen from the processors
  bool median_factor_given = false;
  std::optional<std::pair<float, float>> significance;  // -D
  float fact = 2.0f;                                    // -F
};

std::vector<cli::Option> pixthresh_options(PixthreshLine& line);
std::string pixthresh_usage();

// Throws cli::UsageError for a bad command line (pixthresh prints it and
// its usage, and ends with status 2); nothing (with the status in
// `answered`) when --help or --version was answered. The decision is set
// from -m, -D, -F and -e; "-" as a map is read as /dev/stdin.
PixthreshLine parse_pixthresh(int argc, const char* const* argv, std::optional<int>& answered);

}  // namespace pixchain
