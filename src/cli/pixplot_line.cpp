/*
 * Reads pixplot's command line into a PixplotLine and makes the Decision to draw from it. -d and
 * -D store their numbers and set the kind, so the last one given wins; decision() combines the
 * fields only when asked, which lets -F stand before or after -D. After the parse the operands are
 * counted and a second use of standard input is refused.
 */
#include "cli/pixplot_line.hpp"

#include "cli/arguments.hpp"
#include "io/fatal.hpp"

namespace pixchain {

// Both sets of numbers may be filled, and kind picks one: "-d 1 2 3 4 -D 40 25" gives
// significance(40, 25, 2), the 2 being the default factor.
Decision PixplotLine::decision() const {
  switch (kind) {
    case Decision::Kind::linear: return Decision::linear(xx1, yy1, xx2, yy2);
    case Decision::Kind::significance: return Decision::significance(med_mag, dev, fact);
    case Decision::Kind::none: break;
  }
  return {};
}

std::vector<cli::Option> pixplot_options(PixplotLine& line) {
  using cli::Value;
  using cli::Values;
  return {
      {"-d", Value::number, 4,
          [&line](const Values& v) {
            // The row is Value::number, so a text that is no finite number is refused before this
            // runs and number() gives no NaN here.
            line.kind = Decision::Kind::linear;
            line.xx1 = v.number(0);
            line.yy1 = v.number(1);
            line.xx2 = v.number(2);
            line.yy2 = v.number(3);
          },
          "draw pixchain's linear decision (the four numbers cutline prints)"},
      {"-D", Value::number, 2,
          [&line](const Values& v) {
            line.kind = Decision::Kind::significance;
            line.med_mag = v.number(0);
            line.dev = v.number(1);
          },
          "draw pixchain's significance decision; -F its factor (default: 2.0)"},
      {"-F", Value::number, 1, [&line](const Values& v) { line.fact = v.number(); }, ""},
      {"-k", Value::text, 1, [&line](const Values& v) { line.kept_path = v.text(); },
          "the pixel list file of the kept lists: kept and dropped dots in two colours\n"
          "(record k of a summary is list k: use a summary written without -c)"},
  };
}

std::string pixplot_usage() {
  PixplotLine line;
  return cli::usage_text("usage: pixplot [-d xx1 yy1 xx2 yy2 | -D med_mag dev [-F fact]] [-k LISTS] SUPER OUT.svg\n", pixplot_options(line),
      "SUPER or LISTS - reads standard input, OUT.svg - writes standard output\n");
}

PixplotLine parse_pixplot(int argc, const char* const* argv, std::optional<int>& answered) {
  PixplotLine line;
  try {
    const std::string usage = pixplot_usage();
    const cli::Parsed parsed = cli::parse(argc, argv, pixplot_options(line), {.prefix = "pixplot: ", .program = "pixplot", .usage = usage});
    answered = parsed.answered;
    line.paths = parsed.operands;
    if (answered) return line;
    if (line.paths.size() != 2) throw cli::UsageError{"pixplot: need a super file and an output file\n"};
    // paths[0] exists once the count above has passed. OUT.svg is not compared, as "-" there means
    // standard output.
    if (cli::is_standard(line.paths[0]) && cli::is_standard(line.kept_path)) throw cli::UsageError{"pixplot: standard input can be read once only\n"};
  } catch (const cli::UsageError& error) {
    throw cli::usage_failure(error, pixplot_usage());
  }
  return line;
}

}  // namespace pixchain
