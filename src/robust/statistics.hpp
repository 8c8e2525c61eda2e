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
#include <span>
#include <string>
#include <vector>

#include "pixchain/decision.hpp"

namespace pixchain {

// Heapsort of ra[1..n] in place (ra[0] and the positions above n untouched).
// The value being placed is carried as a float, so values beyond 2^24 may
// come back rounded to float precision.
void sort(int64_t n, std::vector<int32_t>& ra);

// The line in float32 as computed, before any printing: cutline prints
// exactly these values.
DecisionLine decision_line(std::span<const int32_t> lengths, std::span<const int32_t> magnitudes, float median_factor);

// Each number as "%f" prints it and atof reads it back, rounded to float.
DecisionLine read_back(const DecisionLine& line);

}  // namespace pixchain
