#include "thresh/pixthresh.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "chain/parallel.hpp"
#include "io/fatal.hpp"
#include "image/image.hpp"
#include "image/pgm.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/threshold.hpp"
#include "picture/edges.hpp"
#include "plot/plot.hpp"
#include "thresh/overlay.hpp"
#include "thresh/report.hpp"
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

// What a map's outputs are made from.
struct MapJob {
  const std::string& map_path;
  const OutputOptions& output;
  const CharImage& detected;  // -e's edge map
  const EdgeMapView& map;
  const Threshold& result;
  const LabelPlane& labels;
  OverlayPng& png;
};

void write_edge_map(const MapJob& job, OutputFile& out) { write_pgm(job.detected, out); }

void write_summary(const MapJob& job, OutputFile& out) {
  OutputOptions records = job.output;
  records.format = Format::super;
  write_chains(job.result.chains, records, out);
}

void write_kept_lists(const MapJob& job, OutputFile& out) {
  OutputOptions records = job.output;
  records.format = Format::pixel_list;
  records.decision = job.result.decision;
  write_chains(job.result.chains, records, out);
}

void write_kept_map(const MapJob& job, OutputFile& out) { write_kept_pgm(job.labels, job.map, out); }

void write_plot(const MapJob& job, OutputFile& out) {
  const Chains& chains = job.result.chains;
  std::vector<PlotRecord> dots;
  dots.reserve(chains.size());
  for (size_t i = 0; i < chains.size(); ++i)
    dots.push_back({static_cast<int32_t>(chains.lengths()[i]), static_cast<int32_t>(chains.means()[i])});
  PlotLabels names;
  names.name = std::filesystem::path(job.map_path).filename().string();
  out.write(plot_svg(dots, job.result.kept, job.result.decision, names));
}

void write_table(const MapJob& job, OutputFile& out) { write_curve_table(job.result, job.output, out); }

// Its strips are deflated on every thread beside the other outputs; the
// file is only their concatenation.
void write_overlay(const MapJob& job, OutputFile& out) { job.png.write(out); }

// One row an output: adding one is a row here and its writer.
struct Output {
  const char* suffix;
  bool edges_first_only;  // made by -e only
  bool after_strips;      // written once the overlay's strips are made
  void (*write)(const MapJob&, OutputFile&);
};

constexpr Output kOutputs[] = {
    {".edges.pgm", true, false, write_edge_map}, {".super", false, false, write_summary},
    {".lists", false, false, write_kept_lists},  {".kept.pgm", false, false, write_kept_map},
    {".svg", false, false, write_plot},          {".csv", false, false, write_table},
    {".overlay.png", false, true, write_overlay},
};

std::vector<const Output*> outputs_of(bool edges_first) {
  std::vector<const Output*> outputs;
  for (const Output& output : kOutputs)
    if (edges_first || !output.edges_first_only) outputs.push_back(&output);
  return outputs;
}

}  // namespace

std::vector<std::string> output_suffixes(bool edges_first) {
  std::vector<std::string> suffixes;
  for (const Output* output : outputs_of(edges_first)) suffixes.push_back(output->suffix);
  return suffixes;
}

std::string output_stem(const std::string& map_path, const std::string& outdir) {
  return (std::filesystem::path(outdir) / std::filesystem::path(map_path).stem()).string();
}

namespace {

// The map to trace: read as a PGM, or with -e made from the photograph,
// whose lightness the overlay is drawn over.
struct MapInput {
  CharImage detected, lightness;  // -e
  EdgeMapInput read;              // a PGM
  EdgeMapView map;
};

void read_map(const std::string& map_path, const ThreshOptions& options, MapInput& input) {
  if (!options.edges_first) {
    input.read = load_pgm(map_path, options.threads);
    input.map = input.read.view();
    return;
  }
  try {
    ReaderRows photograph(open_image(map_path));
    input.detected = detect_edges(photograph, options.edges, nullptr, {}, &input.lightness, options.threads);
  } catch (const Fatal& failure) {
    throw Fatal(failure.kind(), Stream::err, strip_name(failure.message(), map_path));
  }
  input.map = EdgeMapView::of(input.detected);
}

void make_folder(const std::string& outdir) {
  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error || !std::filesystem::is_directory(outdir, error) || error) throw cannot_create(outdir);
}

void count_kept(const Threshold& result, ThreshReport& report) {
  const Chains& chains = result.chains;
  for (size_t i = 0; i < chains.size(); ++i) {
    report.pixels_counted += chains.lengths()[i];
    if (!result.kept[i]) continue;
    ++report.lists_kept;
    report.pixels_kept += chains.lengths()[i];
  }
  report.lists_dropped = static_cast<int64_t>(chains.size()) - report.lists_kept;
}

// The labels of the overlay and the kept map first, then the outputs and
// the overlay's strips as independent tasks, on as many threads as -t
// gives. Each output is finished before any takes its name, so that a
// failure leaves the old set as it was; the failure told is the first in
// the table's order. An output written after the strips is created in its
// place in the order, and filled once every strip is made.
void write_outputs(const std::string& map_path, const std::string& stem, const ThreshOptions& options, const MapInput& input,
                   const Threshold& result, ThreshReport& report) {
  const EdgeMapView& map = input.map;
  // A thread is worth starting for a map of a megapixel or more.
  const int threads = static_cast<int>(std::clamp<int64_t>((int64_t{map.width} * map.height) >> 20, 1, std::max(options.threads, 1)));
  const LabelPlane labels = label_overlay(result, map, threads);
  // The overlay is for a person: its curves wide enough to see at any
  // size. The kept map is made from the labels themselves.
  DrawOptions drawing;
  drawing.width = options.curve_width > 0 ? options.curve_width : default_curve_width(map.width, map.height);
  drawing.kept_only = options.kept_only;
  // Over the photograph with -e, on white otherwise.
  const PhotoOverlay photo = options.edges_first ? photo_overlay(labels, drawing, input.lightness, threads) : PhotoOverlay{};
  const IndexedRows overlay = options.edges_first ? photo.rows : IndexedRows::of(labels, drawing);
  OverlayPng png(overlay);
  OutputOptions output;
  output.closed_only = options.closed_only;
  output.real_form = options.floating_point;
  output.aspect_ratio = options.aspect_ratio;
  const MapJob made{map_path, output, input.detected, map, result, labels, png};

  const std::vector<const Output*> outputs = outputs_of(options.edges_first);
  const int fixed = static_cast<int>(outputs.size());
  std::vector<std::optional<OutputFile>> files(outputs.size());
  run_parallel(threads, fixed + png.strip_count(), [&](int index) {
    if (index >= fixed) return png.deflate(index - fixed);
    const Output& kind = *outputs[static_cast<size_t>(index)];
    const std::string path = stem + kind.suffix;
    if (kind.after_strips) files[static_cast<size_t>(index)].emplace(create(path));
    else files[static_cast<size_t>(index)].emplace(written(path, [&](OutputFile& out) { kind.write(made, out); }));
  });
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i]->after_strips) continue;
    outputs[i]->write(made, *files[i]);
    files[i]->finish();
  }
  if (options.thumbnail) report.thumbnail_png = overlay_thumbnail(overlay, options.edges_first ? PhotoOverlay::kGreys : 0);
  input.read.check_whole();
  // Each rename frees the old file it replaces (the kept map's 64 MiB take
  // tens of milliseconds): at once, the longest sets the time. Meanwhile a
  // mapped map, read for the last time, lets its pages go on the threads
  // (unmapped at the end on one, 3 ms at 8192).
  const int commits = static_cast<int>(files.size());
  const int parts = input.read.mapped ? threads : 0;
  run_parallel(threads, commits + parts, [&](int i) {
    if (i < commits) return files[static_cast<size_t>(i)]->commit();
    input.read.mapped->release_part(i - commits, parts);
  });
}

}  // namespace

ThreshReport pixthresh(const std::string& map_path, const std::string& outdir, const ThreshOptions& options) {
  ThreshReport report;
  report.map_path = map_path;
  report.stem = output_stem(map_path, outdir);
  report.closed_only = options.closed_only;

  MapInput input;
  read_map(map_path, options, input);
  make_folder(outdir);  // once the map is in hand
  ThresholdOptions job;
  job.median_factor = options.median_factor;
  job.closed_only = options.closed_only;
  job.threads = options.threads;  // the tracer judges for itself what pays
  job.decision = options.decision;
  const Threshold result = threshold(input.map, job);
  if (!options.edges_first) report.warning = binary_map_warning(input.map);
  count_kept(result, report);
  write_outputs(map_path, report.stem, options, input, result, report);

  report.edges_written = options.edges_first;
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
  text += "rule: " + decision_rule(r.decision) + "\n";
  text += "wrote";
  for (const std::string& suffix : output_suffixes(r.edges_written)) text += " " + r.stem + suffix;
  text += "\n";
  return text;
}

}  // namespace pixchain
