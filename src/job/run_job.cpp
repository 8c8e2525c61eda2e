// The job of one map for a caller of the library: pixthresh's options and
// report, without the batch's.
#include "pixchain/job.hpp"

#include <optional>

#include "job/batch.hpp"
#include "job/pixthresh.hpp"
#include "pixchain/error.hpp"

namespace pixchain {

namespace {

// Both JobOptions::check and run_job convert through here, so the options checked are the options
// run. A field added to JobOptions has to be copied here too; otherwise the job keeps the default
// of ThreshOptions without a word.
ThreshOptions thresh_options_of(const JobOptions& options) {
  ThreshOptions job;
  job.edges_first = options.edges_first;
  job.edges = options.edges;
  job.median_factor = options.median_factor;
  job.decision = options.decision;
  job.aspect_ratio = options.aspect_ratio;
  job.closed_only = options.closed_only;
  job.floating_point = options.floating_point;
  job.threads = options.threads;
  job.edges_first_hint = options.edges_first_hint;
  return job;
}

}  // namespace

std::optional<OptionProblem> JobOptions::check() const { return thresh_options_of(*this).check(); }

JobReport run_job(const std::string& map_path, const std::string& outdir, const JobOptions& options) {
  const ThreshOptions job = thresh_options_of(options);
  // batch_conflicts works on a list of maps, so this one goes in as a list of one and entry 0 is
  // its answer. A conflict is thrown before pixthresh starts.
  if (std::optional<Fatal> conflict = batch_conflicts({map_path}, outdir, job)[0]) throw *conflict;
  const ThreshReport r = pixthresh(map_path, outdir, job);
  JobReport report;
  report.summary = format_summary(r);
  report.warning = r.warning;
  report.decision_line = r.decision_line;
  report.pixels_read = r.pixels_read;
  report.pixels_traced = r.pixels_traced;
  report.open_lists = r.open_lists;
  report.closed_lists = r.closed_lists;
  report.lists_kept = r.lists_kept;
  report.lists_dropped = r.lists_dropped;
  report.pixels_kept = r.pixels_kept;
  report.pixels_counted = r.pixels_counted;
  // The outputs keep the order of r.suffixes, each name being the common stem with one suffix
  // joined on.
  for (const std::string& suffix : r.suffixes) report.outputs.push_back(r.stem + suffix);
  return report;
}

}  // namespace pixchain
