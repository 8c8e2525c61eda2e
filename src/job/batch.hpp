// pixthresh over many maps: each map is its own job, a failing map is
// reported and the others go on. Summaries come out in the order of the
// maps, whatever order the jobs finish in.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/pixthresh.hpp"

namespace pixchain {

struct BatchOptions {
  ThreshOptions job;
  int jobs = 1;             // maps worked on at once, each in its own thread
  bool quiet = false;       // no summaries
  bool progress = false;    // "maps done of all, the current map" on `err`, rewritten in place
  std::string report_path;  // --report: the batch's page (batch_report_html), written after it; "" for none
};

// The maps that may not run, with the reason (usage): a map whose NAME an
// earlier map of the list already writes, a map whose outputs would
// overwrite one of the inputs, and with keep_folders a map whose folder
// lies outside OUTDIR. One entry per map, empty when it may run. The
// outputs are those `options` chooses.
std::vector<std::optional<Fatal>> batch_conflicts(const std::vector<std::string>& maps, const std::string& outdir, const ThreshOptions& options);

// The line that tells a map's failure (without its newline): the
// program's words for it, which the batch prints after "pixthresh: MAP: ".
using FailureWords = std::function<std::string(const Fatal& failure, const std::string& map)>;

// Runs every map; summaries to `out`, "pixthresh: MAP: " and `words` for
// each failure to `err`; then the report page, when asked for; and for
// more than one map a last line on `err`, "N maps: W written, F failed"
// (under quiet only when a map failed). Returns the number of maps that
// failed. Throws Fatal when `out` or the page cannot be written.
int run_batch(const std::vector<std::string>& maps, const std::string& outdir, const BatchOptions& options, const FailureWords& words, std::FILE* out,
    std::FILE* err);

}  // namespace pixchain
