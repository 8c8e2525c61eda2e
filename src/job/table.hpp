// NAME.csv: the curves of a map as a table (RFC 4180, CRLF line ends), a
// header row and one row per list of the summary:
//   number,pass,length,sum,mean,kept,first_x,first_y,last_x,last_y
// length and mean as the super file prints them (the mean truncated), the
// points as the pixel list file prints them (integer or real form, y
// through the aspect ratio).
#pragma once

#include "pixchain/formats.hpp"
#include "pixchain/output.hpp"
#include "pixchain/threshold.hpp"

namespace pixchain {

void write_curve_table(const Threshold& job, const OutputOptions& output, ByteSink& out);

}  // namespace pixchain
