// cutline: the decision line for pixchain -d, from the medians and median
// absolute deviations of a super file's list lengths and mean magnitudes.
#include <cstdio>
#include <string>

#include "cutline/statistics.hpp"
#include "cutline/super_reader.hpp"
#include "image/fatal.hpp"
#include "image/scan.hpp"

int main(int argc, char** argv) {
  return pix::run_main("cutline", [&] {
    if (argc != 3)
      throw pix::Fatal(pix::Stream::out, pix::format("Usage: %s filename median_factor\n", argc > 0 ? argv[0] : "cutline"));
    const float median_factor = pix::atof32(argv[2]);
    // Warnings the reader met come before its error, or before the result.
    std::string out;
    pix::SuperRecords records;
    try {
      records = pix::read_super_file(argv[1], pix::kCutlineMaxRecords, out);
    } catch (const pix::Fatal&) {
      std::fputs(out.c_str(), stdout);
      throw;
    }
    out += pix::format_decision_line(pix::decision_line(records.lengths, records.magnitudes, median_factor));
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
      throw pix::Fatal(pix::Stream::err, "write error on standard output\n");
    return 0;
  });
}
