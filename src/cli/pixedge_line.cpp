/*
 * Reads pixedge's command line into a PixedgeLine. The detector's rows come from
 * cli::detector_options, and -t and -v are added to them; the operands are the image and the map
 * to write. After the parse the detector options are checked first and the operands counted next,
 * and a usage error from any step leaves as Fatal with the usage text.
 */
#include "cli/pixedge_line.hpp"

#include "cli/detector_options.hpp"
#include "io/fatal.hpp"

namespace pixchain {

std::vector<cli::Option> pixedge_options(PixedgeLine& line) {
  using cli::Value;
  using cli::Values;
  std::vector<cli::Option> table = cli::detector_options(line.options, Value::text);
  // Value::count starts at 1, so threads stays 0 only when -t is absent.
  table.push_back({"-t", Value::count, 1, [&line](const Values& v) { line.threads = v.count(); },
      "threads (default: the processors); the map is the same for every count"});
  table.push_back({"-v", Value::none, 0, [&line](const Values&) { line.verbose = true; },
      "print the edge pixels found (fast: the noise level and the floor too) on standard error"});
  return table;
}

std::string pixedge_usage() {
  PixedgeLine line;
  return cli::usage_text("usage: pixedge [-E learned|fast] [-s sigma] [-k noise_factor] [-t N] [-v] IMAGE EDGEMAP.pgm\n", pixedge_options(line),
      "IMAGE is PGM, PPM, PNG, JPEG or TIFF (grey or colour, 8 or 16 bits; - reads standard input);\n"
      "EDGEMAP.pgm gets 0 where there is no edge and 1 + floor(254 x the probability of a\n"
      "boundary), 1 to 255, elsewhere (- writes standard output)\n");
}

PixedgeLine parse_pixedge(int argc, const char* const* argv, std::optional<int>& answered) {
  PixedgeLine line;
  try {
    const std::string usage = pixedge_usage();
    const cli::Parsed parsed = cli::parse(argc, argv, pixedge_options(line), {.prefix = "pixedge: ", .program = "pixedge", .usage = usage});
    answered = parsed.answered;
    line.paths = parsed.operands;
    // "pixedge --help" has no operands: without this return the count below would refuse it.
    if (answered) return line;
    cli::check_detector_options(line.options, "pixedge: ");
    if (line.paths.size() != 2) throw cli::UsageError{"pixedge: need an image and an edge map to write\n"};
  } catch (const cli::UsageError& error) {
    throw cli::usage_failure(error, pixedge_usage());
  }
  return line;
}

}  // namespace pixchain
