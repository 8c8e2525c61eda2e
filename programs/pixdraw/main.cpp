// pixdraw: draws the lists of a pixel list file into an image, to look at
// the curves pixchain kept.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/arguments.hpp"
#include "cli/process.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "codec/pgm.hpp"
#include "codec/raw.hpp"
#include "io/scan.hpp"
#include "draw/draw.hpp"

namespace {

const char* const kUsage =
    "usage: pixdraw [-i LISTS] (-m EDGEMAP | -W width -H height) [-a ratio] [-o OUT.pgm] [-r OUT.raw]\n"
    "   -i    pixel list file written by pixchain (default, or -: standard input)\n"
    "   -m    the edge map the lists were traced from: gives the size, and each\n"
    "         drawn pixel keeps its magnitude from it\n"
    "   -W -H the size of the image without an edge map (drawn pixels are 255)\n"
    "   -a    the aspect ratio given to pixchain: row = y x ratio, rounded to nearest;\n"
    "         exact for real-form (-f) points only, as integer-form rows were rounded\n"
    "   -o    write the image as binary PGM\n"
    "   -r    write the image as raw 8-bit\n"
    "at least one of -o and -r is needed; - as -m reads standard input, as -o or -r\n"
    "writes standard output\n";

pixchain::Fatal usage_error(const std::string& first_line) { return pixchain::Fatal(pixchain::ErrorKind::usage, first_line, {.usage_text = kUsage}); }

int size_value(const char* text, const char* option) {
  const std::optional<int> value = pixchain::cli::count(text);
  if (!value) throw usage_error(pixchain::format("pixdraw: bad value for %s: %s", option, text));
  return *value;
}

float ratio_value(const char* text) {
  char* end = nullptr;
  const float value = std::strtof(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0f)
    throw usage_error(pixchain::format("pixdraw: bad value for -a: %s (a positive number)", text));
  return value;
}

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
  std::string lists_path = "-", map_path, pgm_path, raw_path;
  int width = 0, height = 0;
  float aspect_ratio = 1.0f;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (const std::optional<int> status = pixchain::cli::answer(option, "pixdraw", kUsage, 255)) return *status;
    if (option != "-i" && option != "-m" && option != "-W" && option != "-H" && option != "-a" && option != "-o" &&
        option != "-r")
      throw usage_error(pixchain::format("pixdraw: unknown option %s", argv[i]));
    if (i + 1 >= argc) throw usage_error(pixchain::format("pixdraw: missing value for option %s", argv[i]));
    const char* value = argv[++i];
    if (option == "-i") lists_path = value;
    else if (option == "-m") map_path = value;
    else if (option == "-W") width = size_value(value, "-W");
    else if (option == "-H") height = size_value(value, "-H");
    else if (option == "-a") aspect_ratio = ratio_value(value);
    else if (option == "-o") pgm_path = value;
    else raw_path = value;
  }
  if (pgm_path.empty() && raw_path.empty()) throw usage_error("pixdraw: no output: give -o or -r");
  if (map_path.empty() && (width == 0 || height == 0)) throw usage_error("pixdraw: no size: give -m, or -W and -H");
  if (pixchain::cli::is_standard(lists_path) && pixchain::cli::is_standard(map_path))
    throw usage_error("pixdraw: standard input can be read once only: give -i or -m a file");
  if (pixchain::cli::is_standard(pgm_path) && pixchain::cli::is_standard(raw_path))
    throw usage_error("pixdraw: only one output can be standard output");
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
  const pixchain::EdgeMapView magnitudes = map.view();
  pixchain::CharImage canvas = pixchain::malloc_char_image(width, height);
  const std::string name = lists_path == "-" ? "standard input" : lists_path;
  std::optional<pixchain::InputFile> file;
  if (lists_path != "-") {
    file = pixchain::InputFile::open(lists_path);
    if (!file) throw pixchain::cannot_open(lists_path, errno);
  }
  pixchain::ListDrawer drawer(name, aspect_ratio, map_path.empty() ? nullptr : &magnitudes, canvas);
  pixchain::read_pixel_lists(file ? file->stream() : stdin, name, drawer);
  map.check_whole();
  write_outputs(canvas, pgm_path, raw_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return pixchain::cli::run_main_printable("pixdraw", argc, argv, [&] { return run(argc, argv); });
}
