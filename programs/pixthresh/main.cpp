// pixthresh: edge maps in, kept curves out, in one command.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "job/batch.hpp"

namespace {

const char* const kUsage =
    "usage: pixthresh [-e [-E learned|fast] [-s sigma] [-k noise_factor]] [-m median_factor | -D med_mag dev [-F fact]]\n"
    "                 [-a ratio] [-c] [-f] [-j N] [-t N] [-q] [-O outputs] [-S tolerance] [--embed-overlay]\n"
    "                 [-W N] [--kept-only] [--report PAGE] [--keep-folders] MAP... OUTDIR\n"
    "   -e    edges first: each MAP is a photograph (PGM, PPM, PNG, JPEG or TIFF), its edge map\n"
    "         made as pixedge makes it (-E, -s, -k as for pixedge) and written as NAME.edges.pgm;\n"
    "         its lists are kept as by -D 40 25 -F 1 (-E fast: -D 30 75 -F 1) unless -m or -D says otherwise\n"
    "   -m    median factor of the decision line (default: 2; larger keeps fewer lists)\n"
    "   -D    keep the lists whose mean magnitude exceeds med_mag + dev x fact / sqrt(length),\n"
    "         as pixchain -D, instead of the robust decision line\n"
    "   -F    the factor of -D (default: 2)\n"
    "   -a    input aspect ratio (y/x), as for pixchain\n"
    "   -c    find closed lists only\n"
    "   -f    floating point outputs (default is integers)\n"
    "   -W    the overlay's curves N pixels wide (default: the longer side / 1000, at least 1)\n"
    "   --kept-only  leave the dropped lists out of the overlay\n"
    "   --report PAGE  write an HTML page of the batch (thumbnails, counts, links) to PAGE\n"
    "   -j    work on N maps at once (default: the processors, at most one a map)\n"
    "   -t    threads for each map (default: the processors, shared by the -j maps, at most 8)\n"
    "   -q    print no summaries (a batch's last line only when a map failed)\n"
    "   -O    the outputs to write, by name, comma-separated, from super, lists, kept.pgm, svg,\n"
    "         csv, overlay.png, curves.svg, geojson and (with -e) edges.pgm\n"
    "   -S    simplify the lines of .curves.svg and .geojson to within tolerance pixels\n"
    "   --embed-overlay  draw .curves.svg over the overlay's image, embedded in it\n"
    "   --keep-folders  write each MAP's outputs in its own folder's path below OUTDIR\n"
    "writes OUTDIR/NAME.super, .lists, .kept.pgm, .svg, .csv and .overlay.png for each MAP\n"
    "(- reads a map from standard input, as NAME stdin); status 0 when every map\n"
    "succeeded, 1 when any failed, 2 for a bad command line\n";

// Never 255: xargs stops a whole batch at a command that exits with 255.
constexpr int kMapFailed = 1, kBadCommandLine = 2;
constexpr int kMaxCurveWidth = 100;

struct Usage {
  std::string message;
};

float number_option(const char* option, const char* text) {
  const std::optional<float> value = pixchain::cli::number(text);
  if (!value) throw Usage{pixchain::format("pixthresh: bad value for %s: %s (a number)\n", option, text)};
  return *value;
}

// -O's names: each one of the table's, else a usage error naming the
// unknown ones and the valid.
std::vector<std::string> output_choice(const std::string& text) {
  const std::vector<std::string> valid = pixchain::output_names();
  std::vector<std::string> names, unknown;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    (std::find(valid.begin(), valid.end(), name) == valid.end() ? unknown : names).push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!unknown.empty()) {
    std::string message = "pixthresh: unknown outputs for -O:";
    for (const std::string& name : unknown) message += " '" + name + "'";
    message += " (the outputs are";
    for (const std::string& name : valid) message += " " + name;
    throw Usage{message + ")\n"};
  }
  return names;
}

struct CommandLine {
  pixchain::BatchOptions options;
  std::vector<std::string> paths;
  int threads = 0;  // 0: chosen from the processors
  int jobs = 0;     // 0: chosen from the processors
  bool median_factor_given = false;
  std::optional<std::pair<float, float>> significance;
  float fact = 2.0f;
  std::optional<int> answered;  // -h or --version was answered: the status to end with
  bool fast_options = false;    // -s or -k given
};

CommandLine parse(int argc, char** argv) {
  CommandLine line;
  auto& [options, paths, threads, jobs, median_factor_given, significance, fact, answered, fast_options] = line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((answered = pixchain::cli::answer(arg, "pixthresh", kUsage, kMapFailed))) return line;
    if (arg == "-D") {
      if (i + 2 >= argc) throw Usage{"pixthresh: missing values for option -D (med_mag dev)\n"};
      const float med_mag = number_option("-D", argv[i + 1]), dev = number_option("-D", argv[i + 2]);
      significance = {med_mag, dev};
      i += 2;
    } else if (arg == "-O" || arg == "-S") {
      if (i + 1 >= argc) throw Usage{pixchain::format("pixthresh: missing value for option %s\n", argv[i])};
      const char* value = argv[++i];
      if (arg == "-O") {
        options.job.outputs = output_choice(value);
      } else {
        options.job.simplify = number_option("-S", value);
        if (!(options.job.simplify >= 0))
          throw Usage{pixchain::format("pixthresh: bad value for -S: %s (pixels, 0 or more)\n", value)};
      }
    } else if (arg == "--keep-folders") {
      options.job.keep_folders = true;
    } else if (arg == "--embed-overlay") {
      options.job.embed_overlay = true;
    } else if (arg == "--report") {
      if (i + 1 >= argc) throw Usage{"pixthresh: missing value for option --report\n"};
      options.report_path = argv[++i];
      if (options.report_path.empty() || pixchain::cli::is_standard(options.report_path))
        throw Usage{"pixthresh: bad value for --report: the page needs a file name\n"};
    } else if (arg == "-W") {
      if (i + 1 >= argc) throw Usage{"pixthresh: missing value for option -W\n"};
      const std::optional<int> width = pixchain::cli::count(argv[++i]);
      if (!width || *width > kMaxCurveWidth)
        throw Usage{pixchain::format("pixthresh: bad value for -W: %s (a count from 1 to %d)\n", argv[i], kMaxCurveWidth)};
      options.job.curve_width = *width;
    } else if (arg == "--kept-only") {
      options.job.kept_only = true;
    } else if (arg == "-m" || arg == "-a" || arg == "-j" || arg == "-t" || arg == "-s" || arg == "-k" || arg == "-F") {
      if (i + 1 >= argc) throw Usage{pixchain::format("pixthresh: missing value for option %s\n", argv[i])};
      const char* value = argv[++i];
      if (arg == "-m") {
        options.job.median_factor = number_option("-m", value);
        median_factor_given = true;
      } else if (arg == "-F") fact = number_option("-F", value);
      else if (arg == "-s" || arg == "-k") {
        const float detector = number_option(arg.c_str(), value);
        if (!(detector > 0)) throw Usage{pixchain::format("pixthresh: bad value for %s: %s (a positive number)\n", arg.c_str(), value)};
        if (arg == "-s" && detector > pixchain::kMaxSigma) throw Usage{pixchain::format("pixthresh: bad value for -s: %s (at most 100)\n", value)};
        if (arg == "-s") options.job.edges.set_sigma(detector);
        else options.job.edges.set_noise_factor(detector);
        fast_options = true;
      }
      else if (arg == "-a") {
        // A ratio of 0 would write infinite rows, a negative one rows above the map.
        options.job.aspect_ratio = number_option("-a", value);
        if (!(options.job.aspect_ratio > 0)) throw Usage{pixchain::format("pixthresh: bad value for -a: %s (a positive number)\n", value)};
      }
      else if (const std::optional<int> n = pixchain::cli::count(value)) (arg == "-j" ? jobs : threads) = *n;
      else throw Usage{pixchain::format("pixthresh: bad value for %s: %s (a count from 1)\n", arg.c_str(), value)};
    } else if (arg == "-E") {
      if (i + 1 >= argc) throw Usage{"pixthresh: missing value for option -E\n"};
      const std::optional<pixchain::EdgeDetector> detector = pixchain::cli::edge_detector(argv[++i]);
      if (!detector) throw Usage{pixchain::format("pixthresh: bad value for -E: %s (learned or fast)\n", argv[i])};
      options.job.edges.set_detector(*detector);
    } else if (arg == "-e") {
      options.job.edges_first = true;
    } else if (arg == "-c") {
      options.job.closed_only = true;
    } else if (arg == "-f") {
      options.job.floating_point = true;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw Usage{pixchain::format("pixthresh: unknown option %s\n", argv[i])};
    } else {
      paths.push_back(arg);
    }
  }
  return line;
}

int run(int argc, char** argv) {
  CommandLine line = parse(argc, argv);
  if (line.answered) return *line.answered;
  auto& [options, paths, threads, jobs, median_factor_given, significance, fact, answered, fast_options] = line;
  if (fast_options && options.job.edges.detector() != pixchain::EdgeDetector::fast)
    throw Usage{"pixthresh: -s and -k are the fast detector's (-E fast)\n"};
  if (paths.size() < 2) throw Usage{"pixthresh: need at least one edge map and an output folder\n"};
  if (median_factor_given && significance) throw Usage{"pixthresh: give -m or -D, not both\n"};
  if (significance) options.job.decision = pixchain::Decision::significance(significance->first, significance->second, fact);
  else if (options.job.edges_first && !median_factor_given) options.job.decision = pixchain::photograph_decision(options.job.edges.detector());
  const std::string outdir = paths.back();
  paths.pop_back();
  if (pixchain::cli::is_standard(outdir)) throw Usage{"pixthresh: the output folder cannot be standard output\n"};
  size_t from_stdin = 0;
  for (std::string& map : paths)
    if (pixchain::cli::is_standard(map)) {
      map = "/dev/stdin";
      ++from_stdin;
    }
  if (from_stdin > 1) throw Usage{"pixthresh: standard input can be read once only\n"};
  const auto& chosen = options.job.outputs;
  if (!options.job.edges_first && std::find(chosen.begin(), chosen.end(), "edges.pgm") != chosen.end())
    throw Usage{"pixthresh: the output edges.pgm is made by -e only\n"};
  for (const std::string& map : paths)
    if (!options.report_path.empty() && pixchain::same_file(map, options.report_path))
      throw Usage{pixchain::format("pixthresh: the report %s would overwrite the input %s\n", options.report_path.c_str(), map.c_str())};
  options.progress = ::isatty(STDERR_FILENO) == 1;
  // Every output is the same whatever the count: the default takes what the
  // process may use, a map a processor, and the rest shared among the maps.
  const int processors = pixchain::cli::processors();
  options.jobs = jobs > 0 ? jobs : static_cast<int>(std::min<size_t>(static_cast<size_t>(processors), paths.size()));
  options.job.threads = threads > 0 ? threads : std::clamp(processors / options.jobs, 1, 8);
  const int failed = pixchain::run_batch(paths, outdir, options, stdout, stderr);
  return failed == 0 ? 0 : kMapFailed;
}

}  // namespace

int main(int argc, char** argv) {
  pixchain::set_up_program();
  try {
    return run(argc, argv);
  } catch (const Usage& usage) {
    std::fputs(usage.message.c_str(), stderr);
    std::fputs(kUsage, stderr);
    return kBadCommandLine;
  } catch (const pixchain::Fatal& failure) {
    pixchain::report(failure);
    return kMapFailed;
  } catch (const std::bad_alloc&) {
    std::fputs("pixthresh: out of memory\n", stderr);
    return kMapFailed;
  }
}
