/*
 * Builds the table rows for -E, -s and -k, whose handlers write into the caller's EdgeOptions,
 * which must therefore outlive the table. The handlers of -s and -k refuse bad values at once but
 * let a not_taken problem pass, because -E may still follow on the line; check_detector_options()
 * reports that one after parsing.
 */
#include "cli/detector_options.hpp"

#include "cli/arguments.hpp"
#include "io/fatal.hpp"

namespace pixchain::cli {

std::vector<Option> detector_options(EdgeOptions& options, Value numbers) {
  // The help shows the defaults of a fresh EdgeOptions, so it follows a change of them and ignores
  // what `options` already holds.
  const EdgeOptions defaults;
  return {
      {"-E", Value::text, 1,
          [&options](const Values& v) {
            const std::optional<EdgeDetector> detector = edge_detector(v.text());
            if (!detector) v.refuse("learned or fast");
            options.set_detector(*detector);
          },
          "the detector: learned (default; a convolutional network) or fast (the contrast and\n"
          "texture of the image weighed by a small model, quicker on small images)"},
      {"-s", numbers, 1, [&options](const Values& v) { v.refuse_bad(options.set_sigma(v.number()).check()); },
          format("fast: the scale of the boundaries' orientation in pixels, at most %g (default: %g)", static_cast<double>(kMaxSigma),
              static_cast<double>(defaults.sigma()))},
      {"-k", numbers, 1, [&options](const Values& v) { v.refuse_bad(options.set_noise_factor(v.number()).check()); },
          format("fast: the floor in noise strengths (default: %g; larger drops more weak edges)", static_cast<double>(defaults.noise_factor()))},
  };
}

void check_detector_options(const EdgeOptions& options, const std::string& prefix) {
  const std::optional<OptionProblem> problem = options.check();
  if (problem && problem->kind == OptionProblem::Kind::not_taken) throw UsageError{prefix + "-s and -k are the fast detector's (-E fast)\n"};
}

}  // namespace pixchain::cli
