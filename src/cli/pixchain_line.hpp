// pixchain's command line:
//
//   pixchain -i EDGEMAP -o OUT [-c] [-f] [-a ratio] [-F fact]
//            [-d xx1 yy1 xx2 yy2 | -D med_mag dev | -n]
//
// Only the second character of an option counts (-closed is -c); options
// take their values unchanged, the last one wins, and the last of -d -n -D
// sets the mode. Numbers convert as atof does, then round to 32-bit floats.
#pragma once

#include <string>
#include <vector>

#include "chain/settings.hpp"
#include "cli/options.hpp"

namespace pixchain {

// The table, its rows writing into `s` and appending the -a lines to
// `notes`; the -F line of its usage shows s.fact as it is now.
std::vector<cli::Option> pixchain_options(Settings& s, std::string& notes);

// The usage text, with the current value of `fact` in its -F line.
std::string usage_text(const char* program, float fact);

// Parses argv[1..argc-1]. Every "-a" appends its "aspect ratio is: %f\n"
// line to `notes` (standard output) as it is parsed, also when a later
// argument is rejected. Throws Fatal (standard error, usage text included)
// for an unknown option, a missing value or a missing file name.
Settings parse_command_line(int argc, const char* const* argv, std::string& notes);

}  // namespace pixchain
