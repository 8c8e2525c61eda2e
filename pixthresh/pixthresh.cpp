/*
 * Traces an edge map once, derives a decision line from the records written, then replays the
 * stored lists against that line. SummarySink joins the two halves: tracing erases the map, so the
 * second half works from the points and values the sink has kept. The results go to four files
 * that share one stem. Both steps build their settings through parse_command_line, so options mean
 * the same here as in pixchain.
 */
#include "pixthresh/pixthresh.hpp"

#include <filesystem>
#include <vector>

#include "cutline/statistics.hpp"
#include "image/fatal.hpp"
#include "image/pgm.hpp"
#include "image/scan.hpp"
#include "pixchain/decision.hpp"
#include "pixchain/list_writer.hpp"
#include "pixchain/prepare.hpp"
#include "pixchain/scan_row.hpp"
#include "pixchain/settings.hpp"
#include "pixchain/trace.hpp"
#include "pixplot/plot.hpp"

namespace pix {

namespace {

Fatal cannot_create(const std::string& path) { return Fatal(Stream::err, format("cannot create %s\n", path.c_str())); }

OutputFile create(const std::string& path) {
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw cannot_create(path);
  return std::move(*out);
}

// pixchain's settings for one step, from the same command-line words.
Settings step_settings(const ThreshOptions& options, const std::vector<std::string>& mode_words, std::string& notes) {
  std::vector<std::string> words = {"pixthresh", "-i", "-", "-o", "-"};
  if (!options.aspect_ratio.empty()) words.insert(words.end(), {"-a", options.aspect_ratio});
  if (options.closed_only) words.push_back("-c");
  if (options.floating_point) words.push_back("-f");
  words.insert(words.end(), mode_words.begin(), mode_words.end());
  // argv points into the strings of words, so it is filled only once words is complete; a word
  // added later could move the strings and leave the pointers dangling.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data(), notes);
}

// The summary step: writes the super file, keeps every written record for
// the statistics, and every list for the decision step.
class SummarySink final : public ChainSink {
 public:
  SummarySink(const Settings& settings, OutputFile& out) : settings_(settings), writer_(settings, out) {}
  void take(const Chain& chain) override {
    writer_.take(chain);
    ++lists_traced;
    pixels_traced += chain.length;
    // begin is read before the points are appended, so it is the index of this list's first point.
    // Lists of 5 and 3 points get begins 0 and 5.
    lists.push_back({points.size(), chain.weight, chain.list_no, chain.pass});
    points.insert(points.end(), chain.points.begin(), chain.points.end());
    values.insert(values.end(), chain.values.begin(), chain.values.end());
    // A list that is not written stays stored but gives no record, so record and list indices can
    // differ; record_lists ties them together.
    if (!is_written(settings_, chain)) return;
    lengths.push_back(static_cast<int32_t>(chain.length));
    means.push_back(static_cast<int32_t>(integer_mean(chain.weight, chain.length)));
    record_lists.push_back(chain.list_no);
  }

  struct Stored {
    size_t begin;
    int64_t weight, list_no;
    Pass pass;
  };
  std::vector<Point> points;  // of every list, one after the other
  std::vector<uint8_t> values;
  std::vector<Stored> lists;
  std::vector<int32_t> lengths, means;  // of the written records
  std::vector<int64_t> record_lists;    // the list number of each record
  int64_t lists_traced = 0, pixels_traced = 0;

 private:
  const Settings& settings_;
  ListWriter writer_;
};

// The number of set pixels: what the trace can store at most.
size_t count_set(const CharImage& map) {
  const uint8_t* p = map.pixels.data();
  const size_t size = map.pixels.size();
  size_t count = 0, i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = load_word(p + i);
    // Each non-zero byte becomes a 1, and the multiplication adds the eight bytes into the top
    // one, which the shift brings down. Three non-zero bytes give 3; the sum is at most 8, so it
    // cannot overflow its byte.
    if (word != 0) count += ((nonzero_bytes(word) >> 7) * 0x0101010101010101ull) >> 56;
  }
  for (; i < size; ++i) count += p[i] != 0;
  return count;
}

}  // namespace

ThreshSummary pixthresh(const std::string& map_path, const std::string& outdir, const ThreshOptions& options) {
  ThreshSummary summary;
  std::string notes;  // the -a line pixchain prints; the summary says enough
  const Settings summary_settings = step_settings(options, {}, notes);

  // Read before any directory or file is made, so an unreadable map leaves no output behind.
  CharImage map = read_pgm(map_path);
  clean(map);

  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error || !std::filesystem::is_directory(outdir)) throw cannot_create(outdir);
  const std::string stem = (std::filesystem::path(outdir) / std::filesystem::path(map_path).stem()).string();

  OutputFile super_file = create(stem + ".super");
  super_file.write(format_header(summary_settings));
  SummarySink records(summary_settings, super_file);
  // Room for every pixel up front: growing by doubling would copy it all.
  const size_t set = count_set(map);
  records.points.reserve(set);
  records.values.reserve(set);
  Tracer tracer;
  // The walk zeroes each pixel it takes, so the values must be recorded now to draw the kept lists
  // later. It also keeps values parallel to points in the sink.
  tracer.record_values = true;
  // The open pass must come first: the closed pass starts at any set pixel and could begin an open
  // curve in its middle. remove_isolated in between keeps lone pixels from becoming lists of one
  // point.
  link_open(map, tracer, records);
  remove_isolated(map);
  link_closed(map, tracer, records);
  super_file.write(format_trailer(summary_settings));
  super_file.close();

  // The numbers go to the decision as cutline prints them and pixchain reads them.
  summary.decision_line = format_decision_line(decision_line(records.lengths, records.means, atof32(options.median_factor.c_str())));
  std::vector<std::string> d_words = {"-d"};
  // A word is taken only when a space or newline follows it, so the decision line must end in one
  // or its last number is lost.
  for (size_t start = 0, end; (end = summary.decision_line.find_first_of(" \n", start)) != std::string::npos; start = end + 1)
    d_words.push_back(summary.decision_line.substr(start, end - start));
  const Settings decision_settings = step_settings(options, d_words, notes);

  // The decision step replays the stored lists in their order; the map,
  // empty after tracing, becomes the picture of the kept lists.
  OutputFile lists_file = create(stem + ".lists");
  lists_file.write(format_header(decision_settings));
  ListWriter writer(decision_settings, lists_file);
  CharImage& kept = map;
  std::vector<int64_t> kept_lists;
  Chain chain;
  for (size_t i = 0; i < records.lists.size(); ++i) {
    const SummarySink::Stored& stored = records.lists[i];
    const size_t end = i + 1 < records.lists.size() ? records.lists[i + 1].begin : records.points.size();
    // A view into records.points, not a copy, so that vector must not grow during the replay.
    chain.points = std::span<const Point>(records.points).subspan(stored.begin, end - stored.begin);
    chain.length = static_cast<int64_t>(chain.points.size());
    chain.weight = stored.weight;
    chain.list_no = stored.list_no;
    chain.pass = stored.pass;
    writer.take(chain);
    if (!is_written(decision_settings, chain)) continue;
    ++summary.lists_kept;
    summary.pixels_kept += chain.length;
    kept_lists.push_back(chain.list_no);
    for (size_t k = 0; k < chain.points.size(); ++k) kept.at(chain.points[k].row, chain.points[k].x) = records.values[stored.begin + k];
  }
  lists_file.write(format_trailer(decision_settings));
  lists_file.close();

  OutputFile kept_file = create(stem + ".kept.pgm");
  write_pgm(kept, kept_file);
  kept_file.close();

  std::vector<PlotRecord> dots;
  std::vector<bool> kept_flags;
  size_t next_kept = 0;
  // Both number lists ascend, because list numbers rise during tracing, so one forward pass
  // matches them. Kept lists 2 and 5 against records of lists 1, 2, 3 and 5 give false, true,
  // false, true.
  for (size_t i = 0; i < records.lengths.size(); ++i) {
    dots.push_back({records.lengths[i], records.means[i]});
    while (next_kept < kept_lists.size() && kept_lists[next_kept] < records.record_lists[i]) ++next_kept;
    kept_flags.push_back(next_kept < kept_lists.size() && kept_lists[next_kept] == records.record_lists[i]);
  }
  PlotDecision plot_decision;
  plot_decision.kind = PlotDecision::Kind::linear;
  // Taken from the parsed settings, so the plot gets the same numbers the lists were tested
  // against.
  plot_decision.slope = decision_settings.slope;
  plot_decision.intercept = decision_settings.intercept;
  OutputFile svg = create(stem + ".svg");
  svg.write(plot_svg(dots, kept_flags, plot_decision));
  svg.close();

  summary.lists_traced = records.lists_traced;
  summary.pixels_traced = records.pixels_traced;
  return summary;
}

std::string format_summary(const ThreshSummary& s, const std::string& outdir, const std::string& name) {
  // With no traced pixels the share is 0.0 rather than 0/0.
  const double share = s.pixels_traced > 0 ? 100.0 * static_cast<double>(s.pixels_kept) / static_cast<double>(s.pixels_traced) : 0.0;
  std::string text = format("lists traced: %lld\nlists kept: %lld\npixels in kept lists: %lld of %lld (%.1f%%)\n",
                            static_cast<long long>(s.lists_traced), static_cast<long long>(s.lists_kept),
                            static_cast<long long>(s.pixels_kept), static_cast<long long>(s.pixels_traced), share);
  text += "decision line: " + s.decision_line;
  // name must be the map's file name without its extension, or these paths will not match the
  // files pixthresh wrote.
  const std::string stem = (std::filesystem::path(outdir) / name).string();
  text += format("wrote %s.super %s.lists %s.kept.pgm %s.svg\n", stem.c_str(), stem.c_str(), stem.c_str(), stem.c_str());
  return text;
}

}  // namespace pix
