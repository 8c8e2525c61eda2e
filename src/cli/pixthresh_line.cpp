/*
 * Reads pixthresh's command line into a PixthreshLine. The handlers store each option as it is
 * read and judge single values; check_and_decide() then settles what depends on several options or
 * on their order: the decision, the split of the operands into maps and output folder, and clashes
 * over standard input, edges.pgm and the report page. A usage error leaves as cli::UsageError,
 * without the usage text.
 */
#include "cli/pixthresh_line.hpp"

#include <algorithm>

#include "cli/arguments.hpp"
#include "cli/detector_options.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"

namespace pixchain {

namespace {

// Never 255: xargs stops a whole batch at a command that exits with 255.
constexpr int kHelpFailed = 1;
constexpr int kMaxCurveWidth = 100;

// -O's names: each one of the table's, else a usage error naming the
// unknown ones and the valid.
std::vector<std::string> output_choice(const std::string& text) {
  const std::vector<std::string> valid = output_names();
  // Each name goes to one of the two lists, in the order given and with repeats kept, so that a
  // single message can name every unknown one.
  std::vector<std::string> names, unknown;
  // No condition stands here because the last name has no comma after it: it must be handled
  // before the break. "svg,csv" takes two rounds.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the text. "svg,,csv"
    // gives an empty name in the middle, looked up like the others.
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    (std::find(valid.begin(), valid.end(), name) == valid.end() ? unknown : names).push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (unknown.empty()) return names;
  std::string message = "pixthresh: unknown outputs for -O:";
  for (const std::string& name : unknown) message += " '" + name + "'";
  message += " (the outputs are";
  for (const std::string& name : valid) message += " " + name;
  throw cli::UsageError{message + ")\n"};
}

// What the options say together, once all are read.
void check_and_decide(PixthreshLine& line) {
  // A reference: what is set through job below changes the caller's line.
  ThreshOptions& job = line.options.job;
  cli::check_detector_options(job.edges, "pixthresh: ");
  // All operands arrive in maps, the folder among them, hence two at least.
  if (line.maps.size() < 2) throw cli::UsageError{"pixthresh: need at least one edge map and an output folder\n"};
  // The flag is needed because the factor's value cannot tell: "-m 2" equals the default, yet it
  // must clash with -D and, with -e, hold back the photograph decision.
  if (line.median_factor_given && line.significance) throw cli::UsageError{"pixthresh: give -m or -D, not both\n"};
  // Built here and not in -D's handler, since -F may follow -D. With neither -D nor -e, or with -e
  // and -m, job.decision is left as it was.
  if (line.significance) job.decision = Decision::significance(line.significance->first, line.significance->second, line.fact);
  else if (job.edges_first && !line.median_factor_given) job.decision = photograph_decision(job.edges.detector());
  // The last operand moves out of maps: "a.pgm b.pgm out" leaves two maps and the folder "out".
  // This must come before the loops below, which take every entry for an input.
  line.outdir = line.maps.back();
  line.maps.pop_back();
  if (cli::is_standard(line.outdir)) throw cli::UsageError{"pixthresh: the output folder cannot be standard output\n"};
  size_t from_stdin = 0;
  for (std::string& map : line.maps)
    if (cli::is_standard(map)) {
      // Written through the reference into line.maps, so that later steps, the comparison with the
      // report included, get a path they can open.
      map = "/dev/stdin";
      ++from_stdin;
    }
  // Two maps would share one stream, and the second would find it used up.
  if (from_stdin > 1) throw cli::UsageError{"pixthresh: standard input can be read once only\n"};
  // Left until now because -e may come after -O.
  if (!job.edges_first && std::find(job.outputs.begin(), job.outputs.end(), "edges.pgm") != job.outputs.end())
    throw cli::UsageError{"pixthresh: the output edges.pgm is made by -e only\n"};
  // Empty when --report was not given; nothing is compared then.
  const std::string& report = line.options.report_path;
  for (const std::string& map : line.maps)
    if (!report.empty() && same_file(map, report))
      throw cli::UsageError{format("pixthresh: the report %s would overwrite the input %s\n", report.c_str(), map.c_str())};
}

}  // namespace

std::vector<cli::Option> pixthresh_options(PixthreshLine& line) {
  using cli::Value;
  using cli::Values;
  // job and the `flag` of set refer to parts of the line, so handlers capturing them stay valid
  // after this function returns, but only while the line lives where it is.
  ThreshOptions& job = line.options.job;
  const auto set = [](bool& flag) { return [&flag](const Values&) { flag = true; }; };
  std::vector<cli::Option> table = {
      {"-e", Value::none, 0, set(job.edges_first),
          "edges first: each MAP is a photograph (PGM, PPM, PNG, JPEG or TIFF), its edge map\n"
          "made as pixedge makes it (-E, -s, -k as for pixedge) and written as NAME.edges.pgm;\n"
          "its lists are kept as by -D 40 25 -F 1 (-E fast: -D 30 75 -F 1) unless -m or -D says otherwise"},
      {"-m", Value::number, 1,
          [&line](const Values& v) {
            line.options.job.median_factor = v.number();
            line.median_factor_given = true;
          },
          "median factor of the decision line (default: 2; larger keeps fewer lists)"},
      {"-D", Value::number, 2,
          [&line](const Values& v) {
            line.significance = {v.number(0), v.number(1)};
          },
          "keep the lists whose mean magnitude exceeds med_mag + dev x fact / sqrt(length),\n"
          "as pixchain -D, instead of the robust decision line",
          "", [] { throw cli::UsageError{"pixthresh: missing values for option -D (med_mag dev)\n"}; }},
      {"-F", Value::number, 1, [&line](const Values& v) { line.fact = v.number(); }, "the factor of -D (default: 2)"},
      {"-a", Value::number, 1,
          [&job](const Values& v) {
            job.aspect_ratio = v.number();
            // check() looks at the whole job, but refuse_bad() refuses only a bad value; a problem
            // of another kind must not end the parse here, as later options may bear on it.
            v.refuse_bad(job.check());
          },
          "input aspect ratio (y/x), as for pixchain"},
      {"-c", Value::none, 0, set(job.closed_only), "find closed lists only"},
      {"-f", Value::none, 0, set(job.floating_point), "floating point outputs (default is integers)"},
      {"-W", Value::text, 1,
          [&job](const Values& v) {
            // count() gives 0 for a text that is no count, so "abc" falls below 1 and is refused
            // in the same words as 101.
            job.curve_width = v.count();
            if (job.curve_width < 1 || job.curve_width > kMaxCurveWidth) v.refuse(format("a count from 1 to %d", kMaxCurveWidth));
          },
          "the overlay's curves N pixels wide (default: the longer side / 1000, at least 1)"},
      {"--kept-only", Value::none, 0, set(job.kept_only), "leave the dropped lists out of the overlay"},
      {"--report", Value::text, 1,
          [&line](const Values& v) {
            line.options.report_path = v.text();
            // Refusing an empty name here keeps an empty report_path free to mean that no page was
            // asked for.
            if (line.options.report_path.empty() || cli::is_standard(line.options.report_path))
              throw cli::UsageError{"pixthresh: bad value for --report: the page needs a file name\n"};
          },
          "write an HTML page of the batch (thumbnails, counts, links) to PAGE", "--report PAGE"},
      {"-j", Value::count, 1, [&line](const Values& v) { line.jobs = v.count(); },
          "work on N maps at once (default: the processors, at most one a map)"},
      {"-t", Value::count, 1, [&line](const Values& v) { line.threads = v.count(); },
          "threads for each map (default: the processors, shared by the -j maps, at most 8)"},
      {"-q", Value::none, 0, set(line.options.quiet), "print no summaries (a batch's last line only when a map failed)"},
      {"-O", Value::text, 1, [&job](const Values& v) { job.outputs = output_choice(v.text()); },
          "the outputs to write, by name, comma-separated, from super, lists, kept.pgm, svg,\n"
          "csv, overlay.png, curves.svg, geojson and (with -e) edges.pgm"},
      {"-S", Value::number, 1,
          [&job](const Values& v) {
            job.simplify = v.number();
            v.refuse_bad(job.check());
          },
          "simplify the lines of .curves.svg and .geojson to within tolerance pixels"},
      {"--embed-overlay", Value::none, 0, set(job.embed_overlay), "draw .curves.svg over the overlay's image, embedded in it"},
      {"--keep-folders", Value::none, 0, set(job.keep_folders), "write each MAP's outputs in its own folder's path below OUTDIR"},
  };
  // -e's help speaks for them.
  for (cli::Option& option : cli::detector_options(job.edges, Value::number)) {
    // A row without help is left out of the usage but is still parsed.
    option.help.clear();
    table.push_back(std::move(option));
  }
  return table;
}

std::string pixthresh_usage() {
  PixthreshLine line;
  return cli::usage_text(
      "usage: pixthresh [-e [-E learned|fast] [-s sigma] [-k noise_factor]] [-m median_factor | -D med_mag dev [-F fact]]\n"
      "                 [-a ratio] [-c] [-f] [-j N] [-t N] [-q] [-O outputs] [-S tolerance] [--embed-overlay]\n"
      "                 [-W N] [--kept-only] [--report PAGE] [--keep-folders] MAP... OUTDIR\n",
      pixthresh_options(line),
      "writes OUTDIR/NAME.super, .lists, .kept.pgm, .svg, .csv and .overlay.png for each MAP\n"
      "(- reads a map from standard input, as NAME stdin); status 0 when every map\n"
      "succeeded, 1 when any failed, 2 for a bad command line\n");
}

PixthreshLine parse_pixthresh(int argc, const char* const* argv, std::optional<int>& answered) {
  PixthreshLine line;
  const std::string usage = pixthresh_usage();
  const cli::Parsed parsed = cli::parse(argc, argv, pixthresh_options(line),
      {.prefix = "pixthresh: ", .program = "pixthresh", .usage = usage, .failed_help = kHelpFailed});
  // Set before the checks, which may throw: parse_pixthresh has no handler, so the caller gets the
  // UsageError itself.
  answered = parsed.answered;
  line.maps = parsed.operands;
  // "pixthresh --help" has no operands to check. In that case maps is returned as parsed, with no
  // folder taken off it.
  if (!answered) check_and_decide(line);
  return line;
}

}  // namespace pixchain
