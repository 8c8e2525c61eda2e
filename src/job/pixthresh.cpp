#include "job/pixthresh.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "util/parallel.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "image/image.hpp"
#include "codec/pgm.hpp"
#include "pixchain/curves.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/threshold.hpp"
#include "detect/edges.hpp"
#include "codec/reader.hpp"
#include "plot/plot.hpp"
#include "job/overlay.hpp"
#include "job/report.hpp"
#include "job/table.hpp"

namespace pixchain {

namespace {

OutputFile create(const std::string& path) {
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw cannot_create(path, errno);
  return std::move(*out);
}

// A finished output, not yet in place: `write` fills it. Its write-back
// starts now, beside the job's other outputs and maps (a new folder of a
// batch's six outputs, then sync: 1.37 x the route's time without, 0.80 x).
template <class Write>
OutputFile written(const std::string& path, Write&& write) {
  OutputFile out = create(path);
  write(out);
  out.start_write_back();
  out.finish();
  return out;
}

}  // namespace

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
  return format(
      "every edge pixel has the value %d: this looks like a binary edge map, but the decision needs "
      "magnitudes (make them with pixedge, or give pixthresh -e the photograph)",
      value);
}

namespace {

// What a map's outputs are made from.
struct MapJob {
  const std::string& map_path;
  const OutputOptions& output;
  const CharImage& detected;  // -e's edge map
  const EdgeMapView& map;
  const Threshold& result;
  const LabelPlane& labels;         // made only for the outputs that need them
  OverlayPng* png;                  // only when the overlay is drawn
  const std::string& overlay_file;  // the overlay's PNG in memory, when the curves embed it
  double simplify;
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
  for (size_t i = 0; i < chains.size(); ++i) dots.push_back({static_cast<int32_t>(chains.lengths()[i]), static_cast<int32_t>(chains.means()[i])});
  PlotLabels names;
  names.name = std::filesystem::path(job.map_path).filename().string();
  out.write(plot_svg(dots, job.result.kept, job.result.decision, names));
}

void write_table(const MapJob& job, OutputFile& out) { write_curve_table(job.result, job.output, out); }

// Its strips are deflated on every thread beside the other outputs; the
// file is only their concatenation.
void write_overlay(const MapJob& job, OutputFile& out) {
  if (job.overlay_file.empty()) job.png->write(out);
  else out.write(job.overlay_file);
}

void write_curves(const MapJob& job, OutputFile& out) {
  write_curves_svg(job.result.chains, job.result.kept, job.map.width, job.map.height, job.simplify, out, job.overlay_file);
}

void write_features(const MapJob& job, OutputFile& out) { write_geojson(job.result.chains, job.result.kept, job.simplify, out); }

// One row an output: adding one is a row here and its writer.
struct Output {
  const char* suffix;
  bool edges_first_only;  // made by -e only
  bool by_default;        // written unless -O says otherwise
  bool needs_labels;      // drawn from the overlay's labels
  bool after_strips;      // written once the overlay's strips are made
  void (*write)(const MapJob&, OutputFile&);
};

constexpr Output kOutputs[] = {
    {".edges.pgm", true, true, false, false, write_edge_map},
    {".super", false, true, false, false, write_summary},
    {".lists", false, true, false, false, write_kept_lists},
    {".kept.pgm", false, true, true, false, write_kept_map},
    {".svg", false, true, false, false, write_plot},
    {".csv", false, true, false, false, write_table},
    {".overlay.png", false, true, true, true, write_overlay},
    {".curves.svg", false, false, false, false, write_curves},
    {".geojson", false, false, false, false, write_features},
};

const char* name_of(const Output& output) { return output.suffix + 1; }

std::vector<const Output*> outputs_of(const ThreshOptions& options) {
  std::vector<const Output*> outputs;
  for (const Output& output : kOutputs) {
    if (output.edges_first_only && !options.edges_first) continue;
    const bool chosen = options.outputs.empty() ? output.by_default
                                                : std::find(options.outputs.begin(), options.outputs.end(), name_of(output)) != options.outputs.end();
    if (chosen) outputs.push_back(&output);
  }
  return outputs;
}

}  // namespace

std::optional<OptionProblem> ThreshOptions::check() const {
  using Kind = OptionProblem::Kind;
  if (!std::isfinite(median_factor)) return OptionProblem{Kind::bad_value, "median_factor", "a finite number"};
  // A ratio of 0 would write infinite rows, a negative one rows above the map.
  if (!(aspect_ratio > 0) || !std::isfinite(aspect_ratio)) return OptionProblem{Kind::bad_value, "aspect_ratio", "a positive number"};
  if (!(simplify >= 0) || !std::isfinite(simplify)) return OptionProblem{Kind::bad_value, "simplify", "pixels, 0 or more"};
  if (decision)
    if (std::optional<OptionProblem> problem = decision->check()) return problem;
  return edges.check();
}

std::vector<std::string> output_suffixes(const ThreshOptions& options) {
  std::vector<std::string> suffixes;
  for (const Output* output : outputs_of(options)) suffixes.push_back(output->suffix);
  return suffixes;
}

std::vector<std::string> output_names() {
  std::vector<std::string> names;
  for (const Output& output : kOutputs)
    if (!output.edges_first_only) names.push_back(name_of(output));
  for (const Output& output : kOutputs)
    if (output.edges_first_only) names.push_back(name_of(output));
  return names;
}

std::string output_stem(const std::string& map_path, const std::string& outdir, bool keep_folders) {
  const std::filesystem::path map(map_path), name = map.stem();
  if (!keep_folders || map_path == "/dev/stdin") return (std::filesystem::path(outdir) / name).string();
  // Lexically: a folder of links is mirrored as it is named.
  const std::filesystem::path folder = map.parent_path().lexically_normal().relative_path();
  if (!folder.empty() && *folder.begin() == "..")
    throw Fatal(ErrorKind::usage, format("its folder lies above the current one: --keep-folders writes below %s only", outdir.c_str()));
  std::filesystem::path stem = outdir;
  for (const std::filesystem::path& part : folder)
    if (part != "." && !part.empty()) stem /= part;
  return (stem / name).string();
}

namespace {

// The map to trace: read as a PGM, or with -e made from the photograph,
// whose lightness the overlay is drawn over.
struct MapInput {
  CharImage detected, lightness;  // -e
  EdgeMapInput read;              // a PGM
  EdgeMapView map;
};

// A photograph given where a map is expected: what it is, and what to do,
// in place of the PGM reader's words (told by a regular file's first
// bytes; a pipe's are gone by then).
std::string photograph_given(const std::string& map_path, const std::string& hint) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(map_path, error)) return {};  // a pipe's open could wait for a writer
  std::optional<InputFile> file = InputFile::open(map_path);
  if (!file || !file->remaining()) return {};
  char start[8];
  const size_t got = std::fread(start, 1, sizeof start, file->stream());
  const std::string kind = image_kind(std::string_view(start, got));
  if (kind.empty()) return {};
  return kind + ", not a PGM edge map (use " + hint + " to detect its edges first)";
}

void read_map(const std::string& map_path, const ThreshOptions& options, MapInput& input) {
  if (!options.edges_first) {
    try {
      input.read = load_pgm(map_path, options.threads);
    } catch (const Fatal& failure) {
      if (!is_bad_input(failure.kind())) throw;
      const std::string photograph = photograph_given(map_path, options.edges_first_hint);
      if (photograph.empty()) throw;
      throw Fatal(ErrorKind::bad_input, photograph, {.path = map_path});
    }
    input.map = input.read.view();
    return;
  }
  ReaderRows photograph(open_image(map_path));
  input.detected = detect_edges(photograph, options.edges, nullptr, {}, &input.lightness, options.threads);
  input.map = EdgeMapView::of(input.detected);
}

void make_folder(const std::string& outdir) {
  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error) throw cannot_create(outdir, error.value());
  if (!std::filesystem::is_directory(outdir, error)) throw cannot_create(outdir, error ? error.value() : ENOTDIR);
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
void write_outputs(const std::string& map_path, const std::string& stem, const ThreshOptions& options, const MapInput& input, const Threshold& result,
    ThreshReport& report) {
  const EdgeMapView& map = input.map;
  // A thread is worth starting for a map of a megapixel or more.
  const int threads = static_cast<int>(std::clamp<int64_t>((int64_t{map.width} * map.height) >> 20, 1, std::max(options.threads, 1)));
  const std::vector<const Output*> outputs = outputs_of(options);
  const auto chosen = [&](void (*write)(const MapJob&, OutputFile&)) {
    return std::any_of(outputs.begin(), outputs.end(), [&](const Output* output) { return output->write == write; });
  };
  // --embed-overlay draws the curves over the overlay, written or not; the
  // report's thumbnail is made from it too.
  const bool embed = options.embed_overlay && chosen(write_curves);
  const bool drawn = chosen(write_overlay) || embed || options.thumbnail;
  const bool labelled = drawn || std::any_of(outputs.begin(), outputs.end(), [](const Output* output) { return output->needs_labels; });
  const LabelPlane labels = labelled ? label_overlay(result, map, threads) : LabelPlane{};
  // The overlay is for a person: its curves wide enough to see at any
  // size. The kept map is made from the labels themselves.
  DrawOptions drawing;
  drawing.width = options.curve_width > 0 ? options.curve_width : default_curve_width(map.width, map.height);
  drawing.kept_only = options.kept_only;
  // Over the photograph with -e, on white otherwise.
  const PhotoOverlay photo = drawn && options.edges_first ? photo_overlay(labels, drawing, input.lightness, threads) : PhotoOverlay{};
  std::optional<IndexedRows> overlay;
  std::optional<OverlayPng> png;
  if (drawn) {
    overlay.emplace(options.edges_first ? photo.rows : IndexedRows::of(labels, drawing));
    png.emplace(*overlay);
  }
  OutputOptions output;
  output.closed_only = options.closed_only;
  output.real_form = options.floating_point;
  output.aspect_ratio = options.aspect_ratio;
  std::string overlay_file;
  const MapJob made{map_path, output, input.detected, map, result, labels, png ? &*png : nullptr, overlay_file, options.simplify};
  const auto after_strips = [&](const Output& kind) { return kind.after_strips || (embed && kind.write == write_curves); };

  const int fixed = static_cast<int>(outputs.size());
  std::vector<std::optional<OutputFile>> files(outputs.size());
  run_parallel(threads, fixed + (png ? png->strip_count() : 0), [&](int index) {
    if (index >= fixed) return png->deflate(index - fixed);
    const Output& kind = *outputs[static_cast<size_t>(index)];
    const std::string path = stem + kind.suffix;
    if (after_strips(kind)) files[static_cast<size_t>(index)].emplace(create(path));
    else files[static_cast<size_t>(index)].emplace(written(path, [&](OutputFile& out) { kind.write(made, out); }));
  });
  if (embed) {
    MemorySink bytes;
    png->write(bytes);
    overlay_file = bytes.bytes();
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!after_strips(*outputs[i])) continue;
    outputs[i]->write(made, *files[i]);
    files[i]->start_write_back();
    files[i]->finish();
  }
  if (options.thumbnail) report.thumbnail_png = overlay_thumbnail(*overlay, options.edges_first ? PhotoOverlay::kGreys : 0);
  input.read.check_whole();
  // Each rename frees the old file it replaces (the kept map's 64 MiB take
  // tens of milliseconds): at once, the longest sets the time.
  run_parallel(threads, static_cast<int>(files.size()), [&](int i) { files[static_cast<size_t>(i)]->commit(); });
}

}  // namespace

ThreshReport pixthresh(const std::string& map_path, const std::string& outdir, const ThreshOptions& options) {
  if (const std::optional<OptionProblem> problem = options.check()) throw Fatal(ErrorKind::usage, to_string(*problem));
  ThreshReport report;
  report.map_path = map_path;
  report.stem = output_stem(map_path, outdir, options.keep_folders);
  report.closed_only = options.closed_only;

  MapInput input;
  read_map(map_path, options, input);
  make_folder(std::filesystem::path(report.stem).parent_path().string());  // once the map is in hand
  ThresholdOptions job;
  job.set_median_factor(options.median_factor).set_closed_only(options.closed_only);
  job.set_threads(options.threads);  // the tracer judges for itself what pays
  if (options.decision) job.set_decision(*options.decision);
  const Threshold result = threshold(input.map, job);
  if (!options.edges_first) report.warning = binary_map_warning(input.map);
  count_kept(result, report);
  write_outputs(map_path, report.stem, options, input, result, report);

  report.edges_written = options.edges_first;
  report.suffixes = output_suffixes(options);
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
  std::string text = format("map: %s\n", printable_name(r.map_path).c_str());
  text += format("edge pixels: %lld read, %lld removed by preparation, %lld traced\n", ll(r.pixels_read), ll(r.pixels_read - r.pixels_traced),
      ll(r.pixels_traced));
  if (r.closed_only)
    text += format("lists: %lld closed (%lld open lists of %lld pixels left out by -c), %lld kept, %lld dropped\n", ll(r.closed_lists),
        ll(r.open_lists), ll(r.open_pixels), ll(r.lists_kept), ll(r.lists_dropped));
  else
    text += format("lists: %lld traced (%lld open, %lld closed), %lld kept, %lld dropped\n", ll(r.open_lists + r.closed_lists), ll(r.open_lists),
        ll(r.closed_lists), ll(r.lists_kept), ll(r.lists_dropped));
  const double share = r.pixels_counted > 0 ? 100.0 * static_cast<double>(r.pixels_kept) / static_cast<double>(r.pixels_counted) : 0.0;
  text += format("pixels in kept lists: %lld of %lld (%.1f%%)\n", ll(r.pixels_kept), ll(r.pixels_counted), share);
  if (r.decision_line.empty())
    text += format("decision: -D %f %f -F %f\n", static_cast<double>(r.decision.med_mag()), static_cast<double>(r.decision.dev()),
        static_cast<double>(r.decision.fact()));
  else text += "decision line: " + r.decision_line;
  text += "rule: " + decision_rule(r.decision) + "\n";
  text += "wrote";
  for (const std::string& suffix : r.suffixes) text += " " + printable_name(r.stem + suffix);
  text += "\n";
  return text;
}

}  // namespace pixchain
