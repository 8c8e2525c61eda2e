// pixplot: a super file as an SVG scatter plot of list length against mean
// magnitude, with the decision drawn over it.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/arguments.hpp"
#include "cli/process.hpp"
#include "formats/pixel_list.hpp"
#include "cli/pixplot_line.hpp"
#include "formats/super.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "io/scan.hpp"
#include "pixchain/decision.hpp"
#include "draw/draw.hpp"
#include "plot/plot.hpp"

namespace {

// Only the list numbers of the kept file matter; its points are passed.
class KeptLists : public pixchain::PixelListSink {
 public:
  // Holds a reference, so the vector must outlive the sink and keep its size while the file is
  // read.
  explicit KeptLists(std::vector<uint8_t>& kept) : kept_(kept) {}
  // List numbers count from 1 and slots from 0: with 5 lists, number 5 marks slot 4, while 0 and 6
  // are passed over. A number that comes twice just sets the same mark again.
  void list(int64_t list_no) override {
    if (list_no >= 1 && static_cast<uint64_t>(list_no) <= kept_.size()) kept_[static_cast<size_t>(list_no - 1)] = 1;
  }
  void point(const pixchain::ListPoint&, int64_t) override {}

 private:
  std::vector<uint8_t>& kept_;
};

// Which of `count` lists a pixel-list file names.
std::vector<uint8_t> read_kept(const std::string& kept_path, size_t count) {
  std::optional<pixchain::InputFile> file = pixchain::InputFile::open(kept_path);
  if (!file) throw pixchain::cannot_open(kept_path, errno);
  // One byte per list, all 0 at first, so a list the file does not name counts as not kept.
  std::vector<uint8_t> kept(count, 0);
  KeptLists marker(kept);
  pixchain::read_pixel_lists(file->stream(), kept_path, marker);
  return kept;
}

int run(int argc, char** argv) {
  std::optional<int> answered;
  pixchain::PixplotLine line = pixchain::parse_pixplot(argc, argv, answered);
  if (answered) return *answered;
  const pixchain::Decision decision = line.decision();
  std::string& kept_path = line.kept_path;
  std::vector<std::string>& paths = line.paths;
  for (const std::string* input : {&paths[0], &kept_path}) pixchain::cli::refuse_overwriting("pixplot", paths[1], *input);
  // Copied before the loop below may change paths[0] to /dev/stdin, because the plot's label is
  // made from the name as given.
  const std::string super_name = paths[0];
  for (std::string* path : {&paths[0], &kept_path})
    if (pixchain::cli::is_standard(*path)) *path = "/dev/stdin";

  const pixchain::SuperRecords records = pixchain::read_super_file(paths[0], pixchain::kNoRecordLimit);
  std::fputs(pixchain::cli::with_printable_arguments(records.warnings, argc, argv).c_str(), stderr);
  std::vector<pixchain::PlotRecord> dots;
  // Dot i is list number i + 1 of the super file, the same numbering KeptLists uses for its marks,
  // so the order must not change here.
  for (size_t i = 0; i < records.lengths.size(); ++i) dots.push_back({records.lengths[i], records.means[i]});

  // An empty vector says that no kept file was given; a file that names no list gives a vector of
  // zeros instead, one per dot.
  const std::vector<uint8_t> kept = kept_path.empty() ? std::vector<uint8_t>{} : read_kept(kept_path, dots.size());

  // The output is made only after both inputs were read, so a bad input throws before this point.
  std::optional<pixchain::OutputFile> out = pixchain::cli::output_file(paths[1], [](const std::string& path) {
    std::optional<pixchain::OutputFile> file = pixchain::OutputFile::create(path);
    if (!file) throw pixchain::cannot_create(path, errno);
    // The file is moved out of the optional, since the function returns an OutputFile and not an
    // optional one.
    return std::move(*file);
  });
  pixchain::PlotLabels labels;
  // Only the last part of the path is shown: a/b/map.super is labelled map.super.
  labels.name = pixchain::cli::is_standard(super_name) ? "standard input" : std::filesystem::path(super_name).filename().string();
  out->write(pixchain::plot_svg(dots, kept, decision, labels));
  out->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pixchain::cli::run_main_printable("pixplot", argc, argv, [&] { return run(argc, argv); });
}
