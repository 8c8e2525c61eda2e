// pixedge: a photograph in, a magnitude edge map out, for pixchain.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "codec/pgm.hpp"
#include "detect/edges.hpp"

namespace {

const char* const kUsage =
    "usage: pixedge [-E learned|fast] [-s sigma] [-k noise_factor] [-t N] [-v] IMAGE EDGEMAP.pgm\n"
    "   -E    the detector: learned (default; a convolutional network) or fast (the contrast and\n"
    "         texture of the image weighed by a small model, quicker on small images)\n"
    "   -s    fast: the scale of the boundaries' orientation in pixels, at most 100 (default: 2)\n"
    "   -k    fast: the floor in noise strengths (default: 2; larger drops more weak edges)\n"
    "   -t    threads (default: the processors); the map is the same for every count\n"
    "   -v    print the edge pixels found (fast: the noise level and the floor too) on standard error\n"
    "IMAGE is PGM, PPM, PNG, JPEG or TIFF (grey or colour, 8 or 16 bits; - reads standard input);\n"
    "EDGEMAP.pgm gets 0 where there is no edge and 1 + floor(254 x the probability of a\n"
    "boundary), 1 to 255, elsewhere (- writes standard output)\n";

pixchain::Fatal usage_error(const std::string& first_line) {
  return pixchain::Fatal(pixchain::ErrorKind::usage, pixchain::Stream::err, first_line + kUsage);
}

int run(int argc, char** argv) {
  pixchain::EdgeOptions options;
  bool verbose = false;
  bool fast_options = false;  // -s or -k given
  int threads = pixchain::cli::processors();
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const std::optional<int> status = pixchain::cli::answer(arg, "pixedge", kUsage, 255)) return *status;
    if (arg == "-s" || arg == "-k") {
      if (i + 1 >= argc) throw usage_error(pixchain::format("pixedge: missing value for option %s\n", argv[i]));
      const char* text = argv[++i];
      const std::optional<float> value = pixchain::cli::number(text);
      if (!value || !(*value > 0))
        throw usage_error(pixchain::format("pixedge: bad value for %s: %s (a positive number)\n", arg.c_str(), text));
      if (arg == "-s" && *value > pixchain::kMaxSigma)
        throw usage_error(pixchain::format("pixedge: bad value for -s: %s (at most 100)\n", text));
      if (arg == "-s") options.set_sigma(*value);
      else options.set_noise_factor(*value);
      fast_options = true;
    } else if (arg == "-E") {
      if (i + 1 >= argc) throw usage_error("pixedge: missing value for option -E\n");
      const std::optional<pixchain::EdgeDetector> detector = pixchain::cli::edge_detector(argv[++i]);
      if (!detector) throw usage_error(pixchain::format("pixedge: bad value for -E: %s (learned or fast)\n", argv[i]));
      options.set_detector(*detector);
    } else if (arg == "-t") {
      if (i + 1 >= argc) throw usage_error("pixedge: missing value for option -t\n");
      const std::optional<int> count = pixchain::cli::count(argv[++i]);
      if (!count) throw usage_error(pixchain::format("pixedge: bad value for -t: %s (a count from 1)\n", argv[i]));
      threads = *count;
    } else if (arg == "-v") {
      verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw usage_error(pixchain::format("pixedge: unknown option %s\n", argv[i]));
    } else {
      paths.push_back(arg);
    }
  }
  if (fast_options && options.detector() != pixchain::EdgeDetector::fast)
    throw usage_error("pixedge: -s and -k are the fast detector's (-E fast)\n");
  if (paths.size() != 2) throw usage_error("pixedge: need an image and an edge map to write\n");
  pixchain::cli::refuse_overwriting("pixedge", paths[1], paths[0]);
  const std::string input = pixchain::cli::is_standard(paths[0]) ? "/dev/stdin" : paths[0];
  // A bad file's messages name it: they may come while its rows are read.
  pixchain::EdgeReport report;
  pixchain::CharImage map;
  try {
    pixchain::ReaderRows image(pixchain::open_image(input));
    map = pixchain::detect_edges(image, options, &report, {}, nullptr, threads);
  } catch (const pixchain::Fatal& failure) {
    throw failure.kind() == pixchain::ErrorKind::usage ? failure : pixchain::with_program("pixedge", failure);
  }
  if (verbose && options.detector() == pixchain::EdgeDetector::learned)
    std::fprintf(stderr, "edge pixels %lld\n", static_cast<long long>(report.edge_pixels));
  else if (verbose)
    std::fprintf(stderr, "noise sigma %.3f, noise strength %.3f, floor %.3f, edge pixels %lld\n", report.noise_sigma,
                 report.noise_gradient, report.floor, static_cast<long long>(report.edge_pixels));
  pixchain::OutputFile out = pixchain::cli::output_file(paths[1], pixchain::create_pgm_output);
  pixchain::write_pgm(map, out, map.width, map.height);
  out.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pixchain::cli::run_main_printable("pixedge", argc, argv, [&] { return run(argc, argv); });
}
