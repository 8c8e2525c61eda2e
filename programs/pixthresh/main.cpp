// pixthresh: edge map in, kept curves out, in one command.
#include <cstdio>
#include <filesystem>
#include <string>

#include "image/fatal.hpp"
#include "thresh/pixthresh.hpp"

namespace {

const char* const kUsage =
    "usage: pixthresh [-m median_factor] [-a ratio] [-c] [-f] EDGEMAP OUTDIR\n"
    "   -m    median factor of the decision line (default: 2)\n"
    "   -a    input aspect ratio (y/x), as for pixchain\n"
    "   -c    find closed lists only\n"
    "   -f    floating point outputs (default is integers)\n"
    "writes OUTDIR/NAME.super, NAME.lists, NAME.kept.pgm and NAME.svg\n";

pixchain::Fatal usage_error(const std::string& first_line) { return pixchain::Fatal(pixchain::ErrorKind::usage, pixchain::Stream::err, first_line + kUsage); }

int run(int argc, char** argv) {
  pixchain::ThreshOptions options;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-m" || arg == "-a") {
      if (i + 1 >= argc) throw usage_error(pixchain::format("pixthresh: missing value for option %s\n", argv[i]));
      (arg == "-m" ? options.median_factor : options.aspect_ratio) = argv[++i];
    } else if (arg == "-c") {
      options.closed_only = true;
    } else if (arg == "-f") {
      options.floating_point = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw usage_error(pixchain::format("pixthresh: unknown option %s\n", argv[i]));
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2) throw usage_error("pixthresh: need an edge map and an output folder\n");
  const pixchain::ThreshSummary summary = pixchain::pixthresh(paths[0], paths[1], options);
  const std::string text = pixchain::format_summary(summary, paths[1], std::filesystem::path(paths[0]).stem().string());
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    throw pixchain::Fatal(pixchain::ErrorKind::io, pixchain::Stream::err, "write error on standard output\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pixchain::run_main("pixthresh", [&] { return run(argc, argv); });
}
