// pixedge: a photograph in, a magnitude edge map out, for pixchain.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/process.hpp"
#include "cli/pixedge_line.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "codec/pgm.hpp"
#include "detect/edges.hpp"

namespace {

int run(int argc, char** argv) {
  std::optional<int> answered;
  const pixchain::PixedgeLine line = pixchain::parse_pixedge(argc, argv, answered);
  if (answered) return *answered;
  const pixchain::EdgeOptions& options = line.options;
  const std::vector<std::string>& paths = line.paths;
  // A count of 0 or less on the line means no choice was made, and the processors available
  // decide.
  const int threads = line.threads > 0 ? line.threads : pixchain::cli::processors();
  // Compares the names as given, so it has to come before "-" is turned into /dev/stdin.
  pixchain::cli::refuse_overwriting("pixedge", paths[1], paths[0]);
  const std::string input = pixchain::cli::is_standard(paths[0]) ? "/dev/stdin" : paths[0];
  // A bad file's messages name it: they may come while its rows are read.
  pixchain::EdgeReport report;
  pixchain::CharImage map;
  pixchain::ReaderRows image(pixchain::open_image(input));
  // Fills report as well as the map; the report is read below only for the verbose line.
  map = pixchain::detect_edges(image, options, &report, {}, nullptr, threads);
  // The learned detector reports its count of edge pixels alone; the noise figures and the floor
  // are printed for the other case.
  if (line.verbose && options.detector() == pixchain::EdgeDetector::learned)
    std::fprintf(stderr, "edge pixels %lld\n", static_cast<long long>(report.edge_pixels));
  else if (line.verbose)
    std::fprintf(stderr, "noise sigma %.3f, noise strength %.3f, floor %.3f, edge pixels %lld\n", report.noise_sigma, report.noise_gradient,
        report.floor, static_cast<long long>(report.edge_pixels));
  // Opened only once the map is complete, so an image that fails to read or to decode throws
  // before the output is touched.
  pixchain::OutputFile out = pixchain::cli::output_file(paths[1], pixchain::create_pgm_output);
  pixchain::write_pgm(map, out, map.width, map.height);
  out.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pixchain::cli::run_main_printable("pixedge", argc, argv, [&] { return run(argc, argv); });
}
