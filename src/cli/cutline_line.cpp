/*
 * Reads cutline's two operands; with options switched off, parse() hands back even "--help" as an
 * operand, so the count is the only check made here.
 */
#include "cli/cutline_line.hpp"

#include "io/fatal.hpp"
#include "io/scan.hpp"

namespace pixchain {

std::vector<cli::Option> cutline_options() { return {}; }

CutlineLine parse_cutline(int argc, const char* const* argv) {
  const cli::Parsed parsed = cli::parse(argc, argv, cutline_options(), {.options = false});
  // The program's own name is not among the operands.
  if (parsed.operands.size() != 2)
    throw Fatal(ErrorKind::usage, format("%zu arguments, not 2", parsed.operands.size()),
        {.usage_text = cli::usage_text(format("Usage: %s filename median_factor\n", argc > 0 ? argv[0] : "cutline"), cutline_options())});
  return {parsed.operands[0], atof32(parsed.operands[1].c_str())};
}

}  // namespace pixchain
