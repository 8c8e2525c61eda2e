// Robust statistics of a super file's records, and the decision line.
//
// The median of n values is the value at position n/2 (1-based, ascending;
// 0 when n/2 is 0), the median absolute deviation the same position of the
// sorted |median - value|. From them, in float32 arithmetic:
//   xx1 = 0
//   yy1 = median_y + factor * deviation_y
//   xx2 = median_x + factor * deviation_x
//   yy2 = median_y + (factor * deviation_y) / 2
// printed as "%f %f %f %f\n": the four values of pixchain's -d.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pix {

// Heapsort of ra[1..n] in place (ra[0] and the positions above n untouched).
// The value being placed is carried as a float, so values beyond 2^24 may
// come back rounded to float precision.
void sort(int64_t n, std::vector<int32_t>& ra);

struct DecisionLine {
  float xx1 = 0, yy1 = 0, xx2 = 0, yy2 = 0;
};

DecisionLine decision_line(const std::vector<int32_t>& lengths, const std::vector<int32_t>& magnitudes, float median_factor);

// "%f %f %f %f\n"
std::string format_decision_line(const DecisionLine& line);

}  // namespace pix
