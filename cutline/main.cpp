// cutline: the decision line for pixchain -d, from the medians and median
// absolute deviations of a super file's list lengths and mean magnitudes.
#include <cstdio>
#include <new>
#include <string>

#include "cutline/statistics.hpp"
#include "cutline/super_reader.hpp"
#include "image/fatal.hpp"
#include "image/scan.hpp"

int main(int argc, char** argv) {
  std::string notes;
  try {
    if (argc != 3)
      throw pix::Fatal(pix::Stream::out, pix::format("Usage: %s filename median_factor\n", argc > 0 ? argv[0] : "cutline"));
    const float median_factor = pix::atof32(argv[2]);
    const pix::SuperRecords records = pix::read_super_file(argv[1], pix::kCutlineMaxRecords, notes);
    std::string line = std::move(notes);
    notes.clear();
    line += pix::format_decision_line(pix::decision_line(records.lengths, records.magnitudes, median_factor));
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0 || std::ferror(stdout))
      throw pix::Fatal(pix::Stream::err, "write error on standard output\n");
    return 0;
  } catch (const pix::Fatal& failure) {
    std::fputs(notes.c_str(), stdout);
    return pix::report(failure);
  } catch (const std::bad_alloc&) {
    return pix::report(pix::Fatal(pix::Stream::err, "cutline: out of memory\n"));
  }
}
