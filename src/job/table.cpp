/*
 * Writes the lists of a thresholded map as CSV, one row per index i, with that index shared by the
 * arrays of the chains and by job.kept. Each row is built in one string and handed to the sink
 * whole.
 */
#include "job/table.hpp"

#include <string>

#include "chain/trace.hpp"
#include "formats/records.hpp"

namespace pixchain {

namespace {

// A coordinate in the pixel list file's form, without its padding.
void append_coordinate(std::string& row, float value, bool real_form) {
  char text[records::kMaxRecord];
  const size_t length = real_form ? records::format_f(text, value) : records::format_4_0f(text, value);
  // Padding blanks come first in the text, so skipping them leaves the bare number.
  size_t start = 0;
  while (start < length && text[start] == ' ') ++start;
  row.append(text + start, length - start);
}

void append_point(std::string& row, const Point& point, Pass pass, const OutputOptions& output) {
  // Points of the closed pass are printed as integers even when output.real_form is set.
  const bool real_form = pass == Pass::open && output.real_form;
  append_coordinate(row, static_cast<float>(point.x), real_form);
  row += ',';
  append_coordinate(row, traced_y(point.row, output.aspect_ratio, pass), real_form);
}

}  // namespace

void write_curve_table(const Threshold& job, const OutputOptions& output, ByteSink& out) {
  out.write("number,pass,length,sum,mean,kept,first_x,first_y,last_x,last_y\r\n");
  const Chains& chains = job.chains;
  std::string row;
  for (size_t i = 0; i < chains.size(); ++i) {
    row = std::to_string(chains.numbers()[i]);
    row += chains.passes()[i] == Pass::open ? ",open," : ",closed,";
    row += std::to_string(chains.lengths()[i]) + ',' + std::to_string(chains.sums()[i]) + ',' + std::to_string(chains.means()[i]);
    row += job.kept[i] ? ",1," : ",0,";
    const auto points = chains.points_of(i);
    // front and back need a list of at least one point; a single point appears as both first and
    // last.
    append_point(row, points.front(), chains.passes()[i], output);
    row += ',';
    append_point(row, points.back(), chains.passes()[i], output);
    row += "\r\n";
    out.write(row);
  }
}

}  // namespace pixchain
