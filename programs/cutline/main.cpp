// cutline: the decision line for pixchain -d, from the medians and median
// absolute deviations of a super file's list lengths and mean magnitudes.
#include <cstdio>
#include <string>

#include "robust/statistics.hpp"
#include "formats/super.hpp"
#include "cli/process.hpp"
#include "io/fatal.hpp"
#include "io/scan.hpp"

int main(int argc, char** argv) {
  return pixchain::cli::run_main("cutline", [&] {
    if (argc != 3)
      throw pixchain::Fatal(pixchain::ErrorKind::usage, pixchain::format("%d arguments, not 2", argc - 1),
                            {.usage_text = pixchain::format("Usage: %s filename median_factor\n", argc > 0 ? argv[0] : "cutline")});
    const float median_factor = pixchain::atof32(argv[2]);
    // Warnings the reader met come before the result (and, in its
    // message, before its error).
    const pixchain::SuperRecords records = pixchain::read_super_file(argv[1], pixchain::kCutlineMaxRecords);
    std::string out = records.warnings;
    out += pixchain::format_decision_line(pixchain::decision_line(records.lengths, records.means, median_factor));
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
      throw pixchain::write_error("standard output");
    return 0;
  });
}
