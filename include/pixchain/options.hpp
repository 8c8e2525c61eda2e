// What is wrong with a value of an options type (EdgeOptions, Decision,
// ThresholdOptions), as data: each type's check() says it, the programs
// word it with their flags, the Python module with its argument names.
#pragma once

#include <string>

#include "pixchain/export.hpp"

namespace pixchain {

struct OptionProblem {
  enum class Kind {
    bad_value,  // the option's own value is not one it may have
    not_taken,  // the option was set, but the rest of the options do not take it
  };
  Kind kind = Kind::bad_value;
  std::string option;  // by its setter's name: "sigma", "noise_factor", "median_factor"
  // bad_value: what the value must be ("a positive number", "at most 100");
  // not_taken: what takes the option ("the fast detector").
  std::string rule;
};

// "sigma must be at most 100", "sigma is taken by the fast detector only".
PIXCHAIN_API std::string to_string(const OptionProblem& problem);

}  // namespace pixchain
