// The picture of a decision: a super file's records as an SVG scatter plot.
//
// One dot per line record at (list length, mean magnitude), length on a
// logarithmic axis, with ticks and labels; the decision as pixchain applies
// it: for -d the line mean = slope x length + intercept, for -D the curve
// med_mag + dev x fact / sqrt(length), labelled. Kept and dropped lists are
// drawn in two colours when it is known which were kept. The mean axis fits
// the data with a margin. Above kDensityAbove records the dots become a
// binned density (one square per occupied bin and group, darker for more
// lists), so that the file stays within about 2 MB at any count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pixchain/decision.hpp"

namespace pixchain {

// The threshold on the mean magnitude at `length` that the plot draws, in
// the decision's own arithmetic (0 for none).
double decision_threshold(const Decision& decision, double length);

struct PlotRecord {
  int32_t length;
  int32_t mean;
};

struct PlotLabels {
  std::string name;  // of the map or file, for the title
};

// The decision in words, as the plot's second line says it:
//   "kept when mean magnitude > 12.000000 - 0.375000 x length"
//   "kept when mean magnitude > 80.000000 + 20.000000 x 2.000000 / sqrt(length)"
// and "" for none.
std::string decision_rule(const Decision& decision);

inline constexpr size_t kDensityAbove = 20000;

// `kept` is empty (unknown) or holds one flag per record.
std::string plot_svg(const std::vector<PlotRecord>& records, std::span<const uint8_t> kept, const Decision& decision, const PlotLabels& labels = {});

}  // namespace pixchain
