// cutline: the decision line for pixchain -d, from the medians and median
// absolute deviations of a super file's list lengths and mean magnitudes.
#include <cstdio>
#include <string>

#include "cli/cutline_line.hpp"
#include "robust/statistics.hpp"
#include "formats/super.hpp"
#include "cli/process.hpp"
#include "io/fatal.hpp"
#include "io/scan.hpp"

int main(int argc, char** argv) {
  return pixchain::cli::run_main("cutline", [&] {
    const pixchain::CutlineLine line = pixchain::parse_cutline(argc, argv);
    // Warnings the reader met come before the result (and, in its
    // message, before its error).
    const pixchain::SuperRecords records = pixchain::read_super_file(line.super_path, pixchain::kCutlineMaxRecords);
    std::string out = records.warnings;
    out += pixchain::format_decision_line(pixchain::decision_line(records.lengths, records.means, line.median_factor));
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) throw pixchain::write_error("standard output");
    return 0;
  });
}
