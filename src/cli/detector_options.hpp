// The detector's options, -E, -s and -k, as pixedge and pixthresh -e take
// them: one set of rows and one check (EdgeOptions::check()).
#pragma once

#include <string>
#include <vector>

#include "cli/options.hpp"
#include "pixchain/photographs.hpp"

namespace pixchain::cli {

// The rows, writing into `options`, with pixedge's help. `numbers` is how
// -s and -k read their values: Value::number refuses a text that is no
// number as such (pixthresh), Value::text lets the check refuse it as no
// positive number (pixedge).
std::vector<Option> detector_options(EdgeOptions& options, Value numbers);

// Throws "PREFIX-s and -k are the fast detector's (-E fast)\n" when they
// were given for the learned detector: once every option is read.
void check_detector_options(const EdgeOptions& options, const std::string& prefix);

}  // namespace pixchain::cli
