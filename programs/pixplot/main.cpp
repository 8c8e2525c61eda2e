// pixplot: a super file as an SVG scatter plot of list length against mean
// magnitude, with the decision drawn over it.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/arguments.hpp"
#include "formats/super.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "io/scan.hpp"
#include "pixchain/decision.hpp"
#include "draw/draw.hpp"
#include "plot/plot.hpp"

namespace {

const char* const kUsage =
    "usage: pixplot [-d xx1 yy1 xx2 yy2 | -D med_mag dev [-F fact]] [-k LISTS] SUPER OUT.svg\n"
    "   -d    draw pixchain's linear decision (the four numbers cutline prints)\n"
    "   -D    draw pixchain's significance decision; -F its factor (default: 2.0)\n"
    "   -k    the pixel list file of the kept lists: kept and dropped dots in two colours\n"
    "         (record k of a summary is list k: use a summary written without -c)\n"
    "SUPER or LISTS - reads standard input, OUT.svg - writes standard output\n";

pixchain::Fatal usage_error(const std::string& first_line) { return pixchain::Fatal(pixchain::ErrorKind::usage, pixchain::Stream::err, first_line + kUsage); }

// Only the list numbers of the kept file matter; its points are passed.
class KeptLists : public pixchain::PixelListSink {
 public:
  explicit KeptLists(std::vector<bool>& kept) : kept_(kept) {}
  void list(int64_t list_no) override {
    if (list_no >= 1 && static_cast<uint64_t>(list_no) <= kept_.size()) kept_[static_cast<size_t>(list_no - 1)] = true;
  }
  void point(const pixchain::ListPoint&) override {}

 private:
  std::vector<bool>& kept_;
};

struct CommandLine {
  pixchain::Decision::Kind kind = pixchain::Decision::Kind::none;  // the last of -d and -D
  float xx1 = 0, yy1 = 0, xx2 = 0, yy2 = 0, med_mag = 0, dev = 0, fact = 2.0f;
  pixchain::Decision decision;
  std::string kept_path;
  std::vector<std::string> paths;
  std::optional<int> answered;  // -h or --version was answered: the status to end with
};

CommandLine parse(int argc, char** argv) {
  CommandLine line;
  std::string& kept_path = line.kept_path;
  std::vector<std::string>& paths = line.paths;
  std::optional<int>& answered = line.answered;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto values = [&](int n) {
      if (i + n >= argc) throw usage_error(pixchain::format("pixplot: missing value for option %s\n", argv[i]));
      const char* const* v = argv + i + 1;
      i += n;
      return v;
    };
    const auto number = [&](const char* text) {
      const std::optional<float> value = pixchain::cli::number(text);
      if (!value) throw usage_error(pixchain::format("pixplot: bad value for %s: %s (a number)\n", arg.c_str(), text));
      return *value;
    };
    if ((answered = pixchain::cli::answer(arg, "pixplot", kUsage, 255))) {
      return line;
    } else if (arg == "-d") {
      const char* const* v = values(4);
      line.kind = pixchain::Decision::Kind::linear;
      line.xx1 = number(v[0]);
      line.yy1 = number(v[1]);
      line.xx2 = number(v[2]);
      line.yy2 = number(v[3]);
    } else if (arg == "-D") {
      const char* const* v = values(2);
      line.kind = pixchain::Decision::Kind::significance;
      line.med_mag = number(v[0]);
      line.dev = number(v[1]);
    } else if (arg == "-F") {
      line.fact = number(values(1)[0]);
    } else if (arg == "-k") {
      kept_path = values(1)[0];
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw usage_error(pixchain::format("pixplot: unknown option %s\n", argv[i]));
    } else {
      paths.push_back(arg);
    }
  }
  if (line.kind == pixchain::Decision::Kind::linear) line.decision = pixchain::Decision::linear(line.xx1, line.yy1, line.xx2, line.yy2);
  if (line.kind == pixchain::Decision::Kind::significance) line.decision = pixchain::Decision::significance(line.med_mag, line.dev, line.fact);
  return line;
}

// Which of `count` lists a pixel-list file names.
std::vector<bool> read_kept(const std::string& kept_path, size_t count) {
  std::optional<pixchain::InputFile> file = pixchain::InputFile::open(kept_path);
  if (!file) throw pixchain::Fatal(pixchain::ErrorKind::io, pixchain::Stream::err, pixchain::format("pixplot: cannot open %s\n", kept_path.c_str()));
  std::vector<bool> kept(count, false);
  KeptLists marker(kept);
  try {
    pixchain::read_pixel_lists(file->stream(), kept_path, marker);
  } catch (const pixchain::Fatal& failure) {
    throw pixchain::with_program("pixplot", failure);
  }
  return kept;
}

int run(int argc, char** argv) {
  CommandLine line = parse(argc, argv);
  if (line.answered) return *line.answered;
  const pixchain::Decision& decision = line.decision;
  std::string& kept_path = line.kept_path;
  std::vector<std::string>& paths = line.paths;
  if (paths.size() != 2) throw usage_error("pixplot: need a super file and an output file\n");
  if (pixchain::cli::is_standard(paths[0]) && pixchain::cli::is_standard(kept_path))
    throw usage_error("pixplot: standard input can be read once only\n");
  for (const std::string* input : {&paths[0], &kept_path}) pixchain::cli::refuse_overwriting("pixplot", paths[1], *input);
  const std::string super_name = paths[0];
  for (std::string* path : {&paths[0], &kept_path})
    if (pixchain::cli::is_standard(*path)) *path = "/dev/stdin";

  const pixchain::SuperRecords records = pixchain::read_super_file(paths[0], pixchain::kNoRecordLimit);
  std::fputs(pixchain::cli::with_printable_arguments(records.warnings, argc, argv).c_str(), stderr);
  std::vector<pixchain::PlotRecord> dots;
  for (size_t i = 0; i < records.lengths.size(); ++i) dots.push_back({records.lengths[i], records.means[i]});

  const std::vector<bool> kept = kept_path.empty() ? std::vector<bool>{} : read_kept(kept_path, dots.size());

  std::optional<pixchain::OutputFile> out = pixchain::cli::output_file(paths[1], [](const std::string& path) {
    std::optional<pixchain::OutputFile> file = pixchain::OutputFile::create(path);
    if (!file) throw pixchain::with_program("pixplot", pixchain::cannot_create(path, errno));
    return std::move(*file);
  });
  pixchain::PlotLabels labels;
  labels.name = pixchain::cli::is_standard(super_name) ? "standard input" : std::filesystem::path(super_name).filename().string();
  out->write(pixchain::plot_svg(dots, kept, decision, labels));
  out->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pixchain::cli::run_main_printable("pixplot", argc, argv, [&] { return run(argc, argv); });
}
