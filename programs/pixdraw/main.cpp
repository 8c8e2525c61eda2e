// pixdraw: draws the lists of a pixel list file into an image, to look at
// the curves pixchain kept.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/arguments.hpp"
#include "cli/process.hpp"
#include "cli/pixdraw_line.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "codec/pgm.hpp"
#include "codec/raw.hpp"
#include "io/scan.hpp"
#include "draw/draw.hpp"

namespace {

// Both outputs are complete before either takes its name.
void write_outputs(const pixchain::CharImage& canvas, const std::string& pgm_path, const std::string& raw_path) {
  std::optional<pixchain::OutputFile> pgm, raw;
  if (!pgm_path.empty()) {
    pgm.emplace(pixchain::cli::output_file(pgm_path, pixchain::create_pgm_output));
    pixchain::write_pgm(canvas, *pgm, canvas.width, canvas.height);
    pgm->finish();
  }
  if (!raw_path.empty()) {
    raw.emplace(pixchain::cli::output_file(raw_path, pixchain::raw::create_raw_output));
    pixchain::raw::write_raw(canvas, *raw, canvas.width, canvas.height);
    raw->finish();
  }
  if (pgm) pgm->commit();
  if (raw) raw->commit();
}

int run(int argc, char** argv) {
  // The parser sets this when the command line alone settles the outcome; its value is then the
  // exit status and nothing is read or drawn.
  std::optional<int> answered;
  pixchain::PixdrawLine line = pixchain::parse_pixdraw(argc, argv, answered);
  if (answered) return *answered;
  // These names refer to the members of line, so the later changes to map_path, width and height
  // are made in line itself.
  auto& [lists_path, map_path, pgm_path, raw_path, width, height, aspect_ratio] = line;
  // Checks the four output and input pairs on the names as given, before a standard input map is
  // renamed to /dev/stdin below.
  for (const std::string* output : {&pgm_path, &raw_path})
    for (const std::string* input : {&lists_path, &map_path}) pixchain::cli::refuse_overwriting("pixdraw", *output, *input);
  if (pixchain::cli::is_standard(map_path)) map_path = "/dev/stdin";

  // The size comes first: each point is checked and drawn as it is read.
  pixchain::EdgeMapInput map;
  if (!map_path.empty()) {
    map = pixchain::load_pgm(map_path);
    width = map.width;
    height = map.height;
  }
  // A view into map, so map must stay alive and unchanged until the drawer is done. Without a map
  // path the drawer gets a null pointer instead.
  const pixchain::EdgeMapView magnitudes = map.view();
  pixchain::CharImage canvas = pixchain::malloc_char_image(width, height);
  const std::string name = lists_path == "-" ? "standard input" : lists_path;
  // Stays empty for "-", and the lists are then read from stdin.
  std::optional<pixchain::InputFile> file;
  if (lists_path != "-") {
    file = pixchain::InputFile::open(lists_path);
    // errno must be read before any other call can change it.
    if (!file) throw pixchain::cannot_open(lists_path, errno);
  }
  pixchain::ListDrawer drawer(name, aspect_ratio, map_path.empty() ? nullptr : &magnitudes, canvas);
  pixchain::read_pixel_lists(file ? file->stream() : stdin, name, drawer);
  // Comes before write_outputs, so an exception here leaves both outputs unopened.
  map.check_whole();
  write_outputs(canvas, pgm_path, raw_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pixchain::cli::run_main_printable("pixdraw", argc, argv, [&] { return run(argc, argv); });
}
