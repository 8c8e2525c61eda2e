/*
 * Reads pixdraw's command line into a PixdrawLine and refuses combinations that cannot be run. The
 * row handlers write into the line as the parser goes; check() then judges what the options say
 * together, unless --help or --version was answered. A usage error from either step is rethrown
 * with the usage text, made from the same table over a default line.
 */
#include "cli/pixdraw_line.hpp"

#include <cmath>
#include <cstdlib>

#include "cli/arguments.hpp"
#include "io/fatal.hpp"

namespace pixchain {

std::vector<cli::Option> pixdraw_options(PixdrawLine& line) {
  using cli::Value;
  using cli::Values;
  // Makes the handler of -W and of -H. `to` refers to a field of the line, so the handler stays
  // valid after size() returns, for as long as the line lives.
  const auto size = [](int& to) {
    return [&to](const Values& v) {
      // count() gives 0 for a text that is no whole number from 1, so "0", "-5" and "abc" are
      // refused alike. A size of 0 is thereby left to mean "not given", which check() relies on.
      if (!(to = v.count())) v.refuse("");
    };
  };
  return {
      {"-i", Value::text, 1, [&line](const Values& v) { line.lists_path = v.text(); },
          "pixel list file written by pixchain (default, or -: standard input)"},
      {"-m", Value::text, 1, [&line](const Values& v) { line.map_path = v.text(); },
          "the edge map the lists were traced from: gives the size, and each\ndrawn pixel keeps its magnitude from it"},
      {"-W", Value::text, 1, size(line.width), "the size of the image without an edge map (drawn pixels are 255)", "-W -H"},
      {"-H", Value::text, 1, size(line.height), ""},
      {"-a", Value::text, 1,
          [&line](const Values& v) {
            char* end = nullptr;
            line.aspect_ratio = std::strtof(v.text(), &end);
            // An `end` still at the start means nothing was converted, and a character left there
            // means trailing text, as the x of "1.5x". strtof also takes "inf" and "nan" and turns
            // 1e99 into infinity; isfinite refuses these, and "nan" would pass the comparison with
            // 0.
            if (end == v.text() || *end != '\0' || !std::isfinite(line.aspect_ratio) || line.aspect_ratio <= 0.0f) v.refuse("a positive number");
          },
          "the aspect ratio given to pixchain: row = y x ratio, rounded to nearest;\n"
          "exact for real-form (-f) points only, as integer-form rows were rounded"},
      {"-o", Value::text, 1, [&line](const Values& v) { line.pgm_path = v.text(); }, "write the image as binary PGM"},
      {"-r", Value::text, 1, [&line](const Values& v) { line.raw_path = v.text(); }, "write the image as raw 8-bit"},
  };
}

std::string pixdraw_usage() {
  PixdrawLine line;
  return cli::usage_text("usage: pixdraw [-i LISTS] (-m EDGEMAP | -W width -H height) [-a ratio] [-o OUT.pgm] [-r OUT.raw]\n", pixdraw_options(line),
      "at least one of -o and -r is needed; - as -m reads standard input, as -o or -r\n"
      "writes standard output\n");
}

namespace {

void check(const PixdrawLine& line) {
  using cli::is_standard;
  if (line.pgm_path.empty() && line.raw_path.empty()) throw cli::UsageError{"pixdraw: no output: give -o or -r\n"};
  // One of -W and -H without the other is not enough.
  if (line.map_path.empty() && (line.width == 0 || line.height == 0)) throw cli::UsageError{"pixdraw: no size: give -m, or -W and -H\n"};
  // lists_path starts as "-", so "-m -" without an -i is refused too.
  if (is_standard(line.lists_path) && is_standard(line.map_path))
    throw cli::UsageError{"pixdraw: standard input can be read once only: give -i or -m a file\n"};
  if (is_standard(line.pgm_path) && is_standard(line.raw_path)) throw cli::UsageError{"pixdraw: only one output can be standard output\n"};
}

}  // namespace

PixdrawLine parse_pixdraw(int argc, const char* const* argv, std::optional<int>& answered) {
  PixdrawLine line;
  try {
    const std::string usage = pixdraw_usage();
    const cli::Conventions conventions{.prefix = "pixdraw: ", .program = "pixdraw", .usage = usage, .operands = false};
    answered = cli::parse(argc, argv, pixdraw_options(line), conventions).answered;
    if (!answered) check(line);
  } catch (const cli::UsageError& error) {
    throw cli::usage_failure(error, pixdraw_usage());
  }
  return line;
}

}  // namespace pixchain
