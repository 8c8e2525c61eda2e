// pixplot: a super file as an SVG scatter plot of list length against mean
// magnitude, with the decision drawn over it.
#include <cstdio>
#include <set>
#include <string>

#include "cutline/super_reader.hpp"
#include "image/fatal.hpp"
#include "image/file.hpp"
#include "image/scan.hpp"
#include "pixchain/decision.hpp"
#include "pixdraw/pixel_lists.hpp"
#include "pixplot/plot.hpp"

namespace {

const char* const kUsage =
    "usage: pixplot [-d xx1 yy1 xx2 yy2 | -D med_mag dev [-F fact]] [-k LISTS] SUPER OUT.svg\n"
    "   -d    draw pixchain's linear decision (the four numbers cutline prints)\n"
    "   -D    draw pixchain's significance decision; -F its factor (default: 2.0)\n"
    "   -k    the pixel list file of the kept lists: kept and dropped dots in two colours\n"
    "         (record k of a summary is list k: use a summary written without -c)\n";

pix::Fatal usage_error(const std::string& first_line) { return pix::Fatal(pix::Stream::err, first_line + kUsage); }

// Reads both input files before creating the output, so an unreadable or malformed input leaves
// the output path untouched.
int run(int argc, char** argv) {
  pix::PlotDecision decision;
  std::string kept_path;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Returns the n words after the option and moves i to the last of them, so the loop's ++i
    // lands on the next option. The words are not inspected, so a negative number passes as a
    // value. With -d at i = 1, argc = 6 is enough (1 + 4 < 6), while argc = 5 throws before i
    // moves, so argv[i] still names the option.
    auto values = [&](int n) {
      if (i + n >= argc) throw usage_error(pix::format("pixplot: missing value for option %s\n", argv[i]));
      const char* const* v = argv + i + 1;
      i += n;
      return v;
    };
    if (arg == "-d") {
      const char* const* v = values(4);
      decision.kind = pix::PlotDecision::Kind::linear;
      // For 10 5 30 25 the slope is (25 - 5) / (30 - 10) = 1 and the intercept is 5, the first y
      // as given, not extended back to x = 0.
      const float yy1 = pix::atof32(v[1]);
      decision.slope = pix::decision_slope(pix::atof32(v[0]), yy1, pix::atof32(v[2]), pix::atof32(v[3]));
      decision.intercept = yy1;
    } else if (arg == "-D") {
      const char* const* v = values(2);
      decision.kind = pix::PlotDecision::Kind::significance;
      decision.med_mag = pix::atof32(v[0]);
      decision.dev = pix::atof32(v[1]);
    } else if (arg == "-F") {
      // Sets the factor without choosing a decision, so -F may stand before or after -D.
      decision.fact = pix::atof32(values(1)[0]);
    } else if (arg == "-k") {
      kept_path = values(1)[0];
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw usage_error(pix::format("pixplot: unknown option %s\n", argv[i]));
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2) throw usage_error("pixplot: need a super file and an output file\n");

  std::string notes;
  const pix::SuperRecords records = pix::read_super_file(paths[0], pix::kNoRecordLimit, notes);
  std::fputs(notes.c_str(), stderr);
  std::vector<pix::PlotRecord> dots;
  for (size_t i = 0; i < records.lengths.size(); ++i) dots.push_back({records.lengths[i], records.magnitudes[i]});

  // Stays empty without -k; with -k it holds one flag per dot, even when no list was kept.
  std::vector<bool> kept;
  if (!kept_path.empty()) {
    std::optional<pix::InputFile> file = pix::InputFile::open(kept_path);
    if (!file) throw pix::Fatal(pix::Stream::err, pix::format("pixplot: cannot open %s\n", kept_path.c_str()));
    const pix::PixelListFile lists = pix::read_pixel_lists(pix::read_all(file->stream()), kept_path);
    kept.assign(dots.size(), false);
    // List numbers start at 1, so list 3 marks kept[2]. Numbers beyond the records are skipped.
    for (const pix::PixelList& list : lists.lists)
      if (list.list_no >= 1 && static_cast<uint64_t>(list.list_no) <= kept.size()) kept[static_cast<size_t>(list.list_no - 1)] = true;
  }

  std::optional<pix::OutputFile> out = pix::OutputFile::create(paths[1]);
  if (!out) throw pix::Fatal(pix::Stream::err, pix::format("pixplot: cannot create %s\n", paths[1].c_str()));
  out->write(pix::plot_svg(dots, kept, decision));
  out->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pix::run_main("pixplot", [&] { return run(argc, argv); });
}
