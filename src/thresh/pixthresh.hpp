// The whole job in one process: read an edge map once, prepare and trace it,
// take the robust statistics of all its lists, decide with the resulting
// line and write, into OUTDIR:
//   NAME.super      the summary                  (as pixchain writes it)
//   NAME.lists      the pixel list file of the kept lists (as pixchain -d)
//   NAME.kept.pgm   the edge map holding only the kept lists' pixels
//   NAME.svg        the plot of the decision
// NAME is the map's file name without its extension. The files equal those
// of the three-step route (pixchain, cutline, pixchain -d with the numbers
// cutline prints, passed through their "%f" text), without its record limit.
#pragma once

#include <cstdint>
#include <string>

#include "cutline/statistics.hpp"

namespace pixchain {

struct ThreshOptions {
  std::string median_factor = "2";
  std::string aspect_ratio;  // empty: not given
  bool closed_only = false;
  bool floating_point = false;
};

struct ThreshSummary {
  int64_t lists_traced = 0;
  int64_t lists_kept = 0;
  int64_t pixels_traced = 0;
  int64_t pixels_kept = 0;
  std::string decision_line;  // "%f %f %f %f\n"
};

// Throws Fatal: pixchain's messages for a bad map, "cannot create %s\n"
// (standard error) for an output folder or file that cannot be made, and
// write_error(path) for a failed write. Nothing is written before the map
// was read in full.
ThreshSummary pixthresh(const std::string& map_path, const std::string& outdir, const ThreshOptions& options);

// The short report printed on standard output.
std::string format_summary(const ThreshSummary& summary, const std::string& outdir, const std::string& name);

}  // namespace pixchain
