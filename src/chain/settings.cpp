/*
 * Turns the command line's settings into the library's output options: the mode picks the format,
 * and only the linear and significance modes set a decision.
 */
#include "chain/settings.hpp"

#include "pixchain/decision.hpp"

namespace pixchain {

OutputOptions Settings::output() const {
  OutputOptions o;
  o.closed_only = closed_only;
  o.real_form = floating_point;
  o.aspect_ratio = aspect_ratio;
  switch (mode) {
    case Mode::summary: o.format = Format::super; break;
    case Mode::stats: o.format = Format::stats; break;
    case Mode::linear:
      o.format = Format::pixel_list;
      o.decision = Decision::linear(xx1, yy1, xx2, yy2);
      break;
    case Mode::significance:
      o.format = Format::pixel_list;
      // The factor `fact` reaches the options in this mode only.
      o.decision = Decision::significance(med_mag, dev, fact);
      break;
  }
  return o;
}

}  // namespace pixchain
