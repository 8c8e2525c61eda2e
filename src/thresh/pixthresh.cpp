#include "thresh/pixthresh.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "chain/parallel.hpp"
#include "image/fatal.hpp"
#include "image/image.hpp"
#include "image/pgm.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/threshold.hpp"
#include "picture/edges.hpp"
#include "plot/plot.hpp"
#include "thresh/overlay.hpp"
#include "thresh/table.hpp"

namespace pixchain {

namespace {

Fatal cannot_create(const std::string& path) { return Fatal(ErrorKind::io, Stream::err, format("cannot create %s\n", path.c_str())); }

OutputFile create(const std::string& path) {
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw cannot_create(path);
  return std::move(*out);
}

// A finished output, not yet in place: `write` fills it.
template <class Write>
OutputFile written(const std::string& path, Write&& write) {
  OutputFile out = create(path);
  write(out);
  out.finish();
  return out;
}

// The reader's "NAME: what" without the name, which the batch puts first.
std::string strip_name(const std::string& message, const std::string& name) {
  const std::string prefix = name + ": ";
  return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// A map whose edge pixels all share one value (a binary edge map, as Canny
// functions write them) gives every list the same mean: the decision has
// nothing to tell apart.
std::string binary_map_warning(const EdgeMapView& map) {
  uint8_t value = 0;
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; ++x) {
      const uint8_t pixel = map.data[y * map.stride + x];
      if (pixel == 0) continue;
      if (value != 0 && pixel != value) return {};
      value = pixel;
    }
  if (value == 0) return {};
  return format("every edge pixel has the value %d: this looks like a binary edge map, but the decision needs "
                "magnitudes (make them with pixedge, or give pixthresh -e the photograph)\n",
                value);
}

}  // namespace

std::string output_stem(const std::string& map_path, const std::string& outdir) {
  return (std::filesystem::path(outdir) / std::filesystem::path(map_path).stem()).string();
}

ThreshReport pixthresh(const std::string& map_path, const std::string& outdir, const ThreshOptions& options) {
  OutputOptions output;
  output.closed_only = options.closed_only;
  output.real_form = options.floating_point;
  output.aspect_ratio = options.aspect_ratio;
  ThresholdOptions job;
  job.median_factor = options.median_factor;
  job.closed_only = options.closed_only;
  job.threads = options.threads;  // the tracer judges for itself what pays
  job.decision = options.decision;

  ThreshReport report;
  report.map_path = map_path;
  report.stem = output_stem(map_path, outdir);
  const std::string& stem = report.stem;

  // With -e the map comes from the photograph. The folder is made once the
  // map is in hand, and -e's map is written before tracing.
  CharImage detected, lightness;
  EdgeMapInput read;
  EdgeMapView map;
  if (options.edges_first) {
    try {
      ReaderRows photograph(open_image(map_path));
      detected = detect_edges(photograph, options.edges, nullptr, {}, &lightness);
    } catch (const Fatal& failure) {
      throw Fatal(failure.kind(), Stream::err, strip_name(failure.message(), map_path));
    }
    map = EdgeMapView::of(detected);
  } else {
    read = load_pgm(map_path, options.threads);
    map = read.view();
  }
  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error || !std::filesystem::is_directory(outdir, error) || error) throw cannot_create(outdir);
  std::optional<OutputFile> edges_file;
  if (options.edges_first) {
    edges_file.emplace(written(stem + ".edges.pgm", [&](OutputFile& out) { write_pgm(detected, out); }));
    report.edges_written = true;
  }
  const Threshold result = threshold(map, job);
  if (!options.edges_first) report.warning = binary_map_warning(map);
  const Chains& chains = result.chains;
  for (size_t i = 0; i < chains.size(); ++i) {
    report.pixels_counted += chains.lengths()[i];
    if (!result.kept[i]) continue;
    ++report.lists_kept;
    report.pixels_kept += chains.lengths()[i];
  }
  report.lists_dropped = static_cast<int64_t>(chains.size()) - report.lists_kept;

  // A thread is worth starting for a map of a megapixel or more.
  const int threads = static_cast<int>(std::clamp<int64_t>((int64_t{map.width} * map.height) >> 20, 1, std::max(options.threads, 1)));
  // The labels of the overlay and the kept map first, then the outputs as
  // independent tasks, on as many threads as -t gives. Each output is
  // finished before any takes its name, so that a failure leaves the old
  // set as it was; the failure told is the first in the order below. The
  // overlay's strips come after the fixed tasks; its file is created in its
  // place in the order and written once every strip is made.
  const LabelPlane labels = label_overlay(result, map, threads);
  // Over the photograph with -e, on white otherwise.
  const PhotoOverlay photo = options.edges_first ? photo_overlay(labels, lightness, threads) : PhotoOverlay{};
  enum Task { kSuper, kLists, kKept, kSvg, kCsv, kOverlay, kStrips };
  std::optional<OutputFile> files[kStrips];
  OverlayPng png(options.edges_first ? photo.rows : IndexedRows::of(labels));
  const int task_count = kStrips + png.strip_count();
  run_parallel(threads, task_count, [&](int index) {
    if (index >= kStrips) return png.deflate(index - kStrips);
    const Task task = static_cast<Task>(index);
    std::optional<OutputFile>& file = files[task];
    OutputOptions records = output;
    switch (task) {
      case kSuper:
        records.format = Format::super;
        file.emplace(written(stem + ".super", [&](OutputFile& out) { write_chains(chains, records, out); }));
        return;
      case kLists:
        records.format = Format::pixel_list;
        records.decision = result.decision;
        file.emplace(written(stem + ".lists", [&](OutputFile& out) { write_chains(chains, records, out); }));
        return;
      case kKept:
        file.emplace(written(stem + ".kept.pgm", [&](OutputFile& out) { write_kept_pgm(labels, map, out); }));
        return;
      case kSvg: {
        std::vector<PlotRecord> dots;
        dots.reserve(chains.size());
        for (size_t i = 0; i < chains.size(); ++i)
          dots.push_back({static_cast<int32_t>(chains.lengths()[i]), static_cast<int32_t>(chains.means()[i])});
        PlotLabels names;
        names.name = std::filesystem::path(map_path).filename().string();
        file.emplace(written(stem + ".svg", [&](OutputFile& out) {
          out.write(plot_svg(dots, result.kept, plot_decision(result.decision), names));
        }));
        return;
      }
      case kCsv:
        file.emplace(written(stem + ".csv", [&](OutputFile& out) { write_curve_table(result, output, out); }));
        return;
      case kOverlay:
        file.emplace(create(stem + ".overlay.png"));
        return;
      case kStrips:
        return;
    }
  });

  // Every strip is made (or the labels failed, and run_parallel threw).
  png.write(*files[kOverlay]);
  files[kOverlay]->finish();
  read.check_whole();

  if (edges_file) edges_file->commit();
  for (Task task : {kSuper, kLists, kKept, kSvg, kCsv, kOverlay}) files[task]->commit();

  report.closed_only = options.closed_only;
  report.pixels_read = result.pixels_read;
  report.pixels_traced = result.pixels_traced;
  report.open_lists = result.open_lists;
  report.closed_lists = result.lists_traced - result.open_lists;
  report.open_pixels = result.open_pixels;
  report.line = result.line;
  report.decision = result.decision;
  report.decision_line = result.line_text;
  return report;
}

PlotDecision plot_decision(const Decision& d) {
  PlotDecision plot;
  switch (d.kind) {
    case Decision::Kind::linear: plot.kind = PlotDecision::Kind::linear; break;
    case Decision::Kind::significance: plot.kind = PlotDecision::Kind::significance; break;
    case Decision::Kind::none: plot.kind = PlotDecision::Kind::none; break;
  }
  plot.slope = d.slope;
  plot.intercept = d.intercept;
  plot.med_mag = d.med_mag;
  plot.dev = d.dev;
  plot.fact = d.fact;
  return plot;
}

std::string format_summary(const ThreshReport& r) {
  const auto ll = [](int64_t v) { return static_cast<long long>(v); };
  std::string text = format("map: %s\n", r.map_path.c_str());
  text += format("edge pixels: %lld read, %lld removed by preparation, %lld traced\n", ll(r.pixels_read),
                 ll(r.pixels_read - r.pixels_traced), ll(r.pixels_traced));
  if (r.closed_only)
    text += format("lists: %lld closed (%lld open lists of %lld pixels left out by -c), %lld kept, %lld dropped\n",
                   ll(r.closed_lists), ll(r.open_lists), ll(r.open_pixels), ll(r.lists_kept), ll(r.lists_dropped));
  else
    text += format("lists: %lld traced (%lld open, %lld closed), %lld kept, %lld dropped\n", ll(r.open_lists + r.closed_lists),
                   ll(r.open_lists), ll(r.closed_lists), ll(r.lists_kept), ll(r.lists_dropped));
  const double share = r.pixels_counted > 0 ? 100.0 * static_cast<double>(r.pixels_kept) / static_cast<double>(r.pixels_counted) : 0.0;
  text += format("pixels in kept lists: %lld of %lld (%.1f%%)\n", ll(r.pixels_kept), ll(r.pixels_counted), share);
  if (r.decision_line.empty())
    text += format("decision: -D %f %f -F %f\n", static_cast<double>(r.decision.med_mag), static_cast<double>(r.decision.dev),
                   static_cast<double>(r.decision.fact));
  else
    text += "decision line: " + r.decision_line;
  text += "rule: " + decision_rule(plot_decision(r.decision)) + "\n";
  const char* s = r.stem.c_str();
  text += format("wrote %s%s.super %s.lists %s.kept.pgm %s.svg %s.csv %s.overlay.png\n",
                 r.edges_written ? (r.stem + ".edges.pgm ").c_str() : "", s, s, s, s, s, s);
  return text;
}

}  // namespace pixchain
