/*
 * Words an option problem as one sentence, such as "fact must be a finite number".
 */
#include "pixchain/options.hpp"

namespace pixchain {

std::string to_string(const OptionProblem& problem) {
  if (problem.kind == OptionProblem::Kind::not_taken) return problem.option + " is taken by " + problem.rule + " only";
  return problem.option + " must be " + problem.rule;
}

}  // namespace pixchain
