#include "thresh/pixthresh.hpp"

#include <cmath>
#include <filesystem>
#include <vector>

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

OutputFile write_file(const std::string& path, const Chains& chains, const OutputOptions& options) {
  OutputFile out = create(path);
  write_chains(chains, options, out);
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
std::string binary_map_warning(const CharImage& map) {
  uint8_t value = 0;
  for (uint8_t pixel : map.pixels) {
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

  ThreshReport report;
  report.map_path = map_path;
  report.stem = output_stem(map_path, outdir);
  const std::string& stem = report.stem;

  // With -e the map comes from the photograph. The folder is made once the
  // map is in hand, and -e's map is written before tracing consumes it.
  CharImage map;
  if (options.edges_first) {
    try {
      map = detect_edges(*open_image_rows(map_path), options.edges);
    } catch (const Fatal& failure) {
      throw Fatal(failure.kind(), Stream::err, strip_name(failure.message(), map_path));
    }
  } else {
    map = read_pgm(map_path);
    report.warning = binary_map_warning(map);
  }
  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error || !std::filesystem::is_directory(outdir, error) || error) throw cannot_create(outdir);
  std::optional<OutputFile> edges_file;
  if (options.edges_first) {
    edges_file.emplace(create(stem + ".edges.pgm"));
    write_pgm(map, *edges_file);
    edges_file->finish();
    report.edges_written = true;
  }
  // The overlay needs the map as it was: a regular edge map is read again
  // once the traced map's buffer is free; anything else is kept as bits (an
  // eighth of the raster) meanwhile.
  std::error_code not_regular;
  const bool read_again = !options.edges_first && std::filesystem::is_regular_file(map_path, not_regular);
  const std::vector<uint64_t> edges = read_again ? std::vector<uint64_t>() : set_bits(map);
  const int width = map.width, height = map.height;
  const Threshold result = threshold(map, job);

  const Chains& chains = result.chains;
  // Each output is finished before any takes its name, so that a failure
  // leaves the old set as it was.
  output.format = Format::super;
  OutputFile super_file = write_file(stem + ".super", chains, output);
  output.format = Format::pixel_list;
  output.decision = result.line.decision();
  OutputFile lists_file = write_file(stem + ".lists", chains, output);

  std::vector<PlotRecord> dots;
  dots.reserve(chains.size());
  for (size_t i = 0; i < chains.size(); ++i) {
    dots.push_back({static_cast<int32_t>(chains.lengths[i]), static_cast<int32_t>(chains.means[i])});
    report.pixels_counted += chains.lengths[i];
    if (!result.kept[i]) continue;
    ++report.lists_kept;
    report.pixels_kept += chains.lengths[i];
  }
  report.lists_dropped = static_cast<int64_t>(chains.size()) - report.lists_kept;

  // The map, empty after tracing, becomes the picture of the kept lists,
  // then the overlay's labels.
  CharImage& canvas = map;
  draw_kept(result, canvas);
  OutputFile kept_file = create(stem + ".kept.pgm");
  write_pgm(canvas, kept_file);
  kept_file.finish();

  PlotLabels labels;
  labels.name = std::filesystem::path(map_path).filename().string();
  OutputFile svg = create(stem + ".svg");
  svg.write(plot_svg(dots, result.kept, plot_decision(result.line), labels));
  svg.finish();

  OutputFile csv = create(stem + ".csv");
  write_curve_table(result, output, csv);
  csv.finish();

  if (read_again) {
    canvas = CharImage();
    // A map changed or gone meanwhile gives no grey, never a wrong picture.
    try {
      canvas = read_pgm(map_path);
    } catch (const Fatal&) {
    }
    if (canvas.width != width || canvas.height != height) canvas = malloc_char_image(width, height);
    label_overlay(result, canvas);
  } else {
    label_overlay(result, edges, canvas);
  }
  OutputFile overlay = create(stem + ".overlay.png");
  write_overlay_png(canvas, overlay);
  overlay.finish();

  if (edges_file) edges_file->commit();
  for (OutputFile* out : {&super_file, &lists_file, &kept_file, &svg, &csv, &overlay}) out->commit();

  report.closed_only = options.closed_only;
  report.pixels_read = result.pixels_read;
  report.pixels_traced = result.pixels_traced;
  report.open_lists = result.open_lists;
  report.closed_lists = result.lists_traced - result.open_lists;
  report.open_pixels = result.open_pixels;
  report.line = result.line;
  report.decision_line = result.line_text;
  return report;
}

PlotDecision plot_decision(const DecisionLine& line) {
  const Decision d = line.decision();
  PlotDecision plot;
  plot.kind = PlotDecision::Kind::linear;
  plot.slope = d.slope;
  plot.intercept = d.intercept;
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
  text += "decision line: " + r.decision_line;
  text += "rule: " + decision_rule(plot_decision(r.line)) + "\n";
  const char* s = r.stem.c_str();
  text += format("wrote %s%s.super %s.lists %s.kept.pgm %s.svg %s.csv %s.overlay.png\n",
                 r.edges_written ? (r.stem + ".edges.pgm ").c_str() : "", s, s, s, s, s, s);
  return text;
}

}  // namespace pixchain
