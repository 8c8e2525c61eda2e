#include "thresh/pixthresh.hpp"

#include <filesystem>
#include <initializer_list>
#include <vector>

#include "image/fatal.hpp"
#include "image/pgm.hpp"
#include "image/scan.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/threshold.hpp"
#include "plot/plot.hpp"

namespace pixchain {

namespace {

Fatal cannot_create(const std::string& path) { return Fatal(ErrorKind::io, Stream::err, format("cannot create %s\n", path.c_str())); }

OutputFile create(const std::string& path) {
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw cannot_create(path);
  return std::move(*out);
}

OutputFile write_file(const std::string& path, const Chains& chains, const OutputOptions& options) {
  OutputFile out = create(path);
  write_chains(chains, options, out);
  out.finish();
  return out;
}

}  // namespace

ThreshSummary pixthresh(const std::string& map_path, const std::string& outdir, const ThreshOptions& options) {
  OutputOptions output;
  output.closed_only = options.closed_only;
  output.real_form = options.floating_point;
  if (!options.aspect_ratio.empty()) output.aspect_ratio = atof32(options.aspect_ratio.c_str());
  ThresholdOptions job;
  job.median_factor = atof32(options.median_factor.c_str());
  job.closed_only = options.closed_only;

  CharImage map = read_pgm(map_path);
  const Threshold result = threshold(map, job);

  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error || !std::filesystem::is_directory(outdir)) throw cannot_create(outdir);
  const std::string stem = (std::filesystem::path(outdir) / std::filesystem::path(map_path).stem()).string();

  const Chains& chains = result.chains;
  // Each output is finished before any takes its name, so that a failure
  // leaves the old set as it was.
  output.format = Format::super;
  OutputFile super_file = write_file(stem + ".super", chains, output);
  output.format = Format::pixel_list;
  output.decision = result.line.decision();
  OutputFile lists_file = write_file(stem + ".lists", chains, output);

  // The map, empty after tracing, becomes the picture of the kept lists.
  ThreshSummary summary;
  CharImage& kept = map;
  std::vector<PlotRecord> dots;
  for (size_t i = 0; i < chains.size(); ++i) {
    dots.push_back({static_cast<int32_t>(chains.lengths[i]), static_cast<int32_t>(chains.means[i])});
    if (!result.kept[i]) continue;
    ++summary.lists_kept;
    summary.pixels_kept += chains.lengths[i];
  }
  draw_kept(result, kept);
  OutputFile kept_file = create(stem + ".kept.pgm");
  write_pgm(kept, kept_file);
  kept_file.finish();

  PlotDecision plot_decision;
  plot_decision.kind = PlotDecision::Kind::linear;
  plot_decision.slope = output.decision.slope;
  plot_decision.intercept = output.decision.intercept;
  OutputFile svg = create(stem + ".svg");
  svg.write(plot_svg(dots, result.kept, plot_decision));
  svg.finish();
  for (OutputFile* out : {&super_file, &lists_file, &kept_file, &svg}) out->commit();

  summary.decision_line = result.line_text;
  summary.lists_traced = result.lists_traced;
  summary.pixels_traced = result.pixels_traced;
  return summary;
}

std::string format_summary(const ThreshSummary& s, const std::string& outdir, const std::string& name) {
  const double share = s.pixels_traced > 0 ? 100.0 * static_cast<double>(s.pixels_kept) / static_cast<double>(s.pixels_traced) : 0.0;
  std::string text = format("lists traced: %lld\nlists kept: %lld\npixels in kept lists: %lld of %lld (%.1f%%)\n",
                            static_cast<long long>(s.lists_traced), static_cast<long long>(s.lists_kept),
                            static_cast<long long>(s.pixels_kept), static_cast<long long>(s.pixels_traced), share);
  text += "decision line: " + s.decision_line;
  const std::string stem = (std::filesystem::path(outdir) / name).string();
  text += format("wrote %s.super %s.lists %s.kept.pgm %s.svg\n", stem.c_str(), stem.c_str(), stem.c_str(), stem.c_str());
  return text;
}

}  // namespace pixchain
