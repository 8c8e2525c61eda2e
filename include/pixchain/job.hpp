// pixthresh's job for one map, as the program does it: the map (with
// edges_first, a photograph, whose edge map is made first) read once,
// traced, decided, and pixthresh's default outputs written into OUTDIR:
//   NAME.super NAME.lists NAME.kept.pgm NAME.svg NAME.csv NAME.overlay.png
// and NAME.edges.pgm with edges_first, NAME the map's file name without its
// extension (see pixthresh(1)). Each takes its name only once all are
// complete. Installed with the photographs (PIXCHAIN_HAS_PHOTOGRAPHS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixchain/decision.hpp"
#include "pixchain/export.hpp"
#include "pixchain/image.hpp"
#include "pixchain/options.hpp"
#include "pixchain/photographs.hpp"

namespace pixchain {

struct JobOptions {
  bool edges_first = false;          // pixthresh -e: the map is a photograph
  EdgeOptions edges;                 // its detector (-E, -s, -k)
  float median_factor = 2.0f;        // cutline's factor for the robust line
  std::optional<Decision> decision;  // -D, -F: this decision instead of the robust line
  float aspect_ratio = 1.0f;         // -a
  bool closed_only = false;          // -c
  bool floating_point = false;       // -f
  int threads = 1;                   // -t
  // The words that tell, when a photograph is given as a map, how to
  // detect its edges first: pixthresh's "-e", a binding's own.
  std::string edges_first_hint = "-e";

  // What run_job would refuse in these options (pixthresh's own checks).
  PIXCHAIN_API std::optional<OptionProblem> check() const;
};

struct JobReport {
  std::string summary;        // the lines pixthresh prints for the map
  std::string warning;        // printed before them ("" for none), newline included
  std::string decision_line;  // cutline's line, "%f %f %f %f\n" ("" for a decision given)
  int64_t pixels_read = 0;    // set in the map
  int64_t pixels_traced = 0;  // in the lists of both passes
  int64_t open_lists = 0, closed_lists = 0;
  int64_t lists_kept = 0, lists_dropped = 0;  // of the lists that count (closed only with closed_only)
  int64_t pixels_kept = 0, pixels_counted = 0;
  std::vector<std::string> outputs;  // the files written, in their order
};

// Throws Fatal: pixthresh's messages for a bad map or photograph, an output
// that cannot be made or written, and (usage) for outputs that would
// overwrite the map. Nothing is written before the map was read in full.
PIXCHAIN_API JobReport run_job(const std::string& map_path, const std::string& outdir, const JobOptions& options);

// A map whose edge pixels all share one value (a binary edge map, as Canny
// functions write them) gives every list the same mean: the decision has
// nothing to tell apart. The warning pixthresh prints then (newline
// included), else "".
PIXCHAIN_API std::string binary_map_warning(const EdgeMapView& map);

}  // namespace pixchain
