// The picture of a decision: a super file's records as an SVG scatter plot.
//
// One dot per line record at (list length, mean magnitude), length on a
// logarithmic axis, with ticks and labels; the decision as pixchain applies
// it: for -d the line mean = slope x length + intercept, for -D the curve
// med_mag + dev x fact / sqrt(length). Kept and dropped lists are drawn in
// two colours when it is known which were kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixchain {

struct PlotDecision {
  enum class Kind { none, linear, significance } kind = Kind::none;
  float slope = 0, intercept = 0;       // linear
  float med_mag = 0, dev = 0, fact = 2;  // significance

  // The threshold on the mean magnitude at `length`, in the decision's own
  // arithmetic.
  double threshold(double length) const;
};

struct PlotRecord {
  int32_t length;
  int32_t mean;
};

// `kept` is empty (unknown) or holds one flag per record.
std::string plot_svg(const std::vector<PlotRecord>& records, const std::vector<bool>& kept, const PlotDecision& decision);

}  // namespace pixchain
