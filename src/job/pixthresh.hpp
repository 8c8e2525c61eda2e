// The whole job for one map, in one process: read the edge map once,
// prepare and trace it, take the robust statistics of its lists, decide
// with the resulting line and write, into OUTDIR:
//   NAME.super        the summary                  (as pixchain writes it)
//   NAME.lists        the pixel list file of the kept lists (as pixchain -d)
//   NAME.kept.pgm     the edge map holding only the kept lists' pixels
//   NAME.svg          the plot of the decision
//   NAME.csv          a table of the lists
//   NAME.overlay.png  the map with the kept and dropped lists in two colours
// and, when asked (ThreshOptions::outputs):
//   NAME.curves.svg   the kept lists as SVG paths
//   NAME.geojson      every list as a GeoJSON LineString
// NAME is the map's file name without its extension. The first three equal
// those of the three-step route (pixchain, cutline, pixchain -d with the
// numbers cutline prints, passed through their "%f" text), without its
// record limit. With -e (edges_first) MAP is a photograph, and the edge map
// the detector makes of it is written too:
//   NAME.edges.pgm    the magnitude edge map, as pixedge writes it
// All take their names together, once all are complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixchain/decision.hpp"
#include "pixchain/job.hpp"
#include "detect/edges.hpp"

namespace pixchain {

// The name of every output that may be chosen: its suffix without the
// first dot ("super", "kept.pgm", "geojson", "edges.pgm"), in that order.
std::vector<std::string> output_names();

struct ThreshOptions {
  float median_factor = 2.0f;
  float aspect_ratio = 1.0f;
  bool closed_only = false;
  bool floating_point = false;
  bool edges_first = false;  // -e: MAP is a photograph; its edge map is NAME.edges.pgm
  int threads = 1;           // -t: for tracing the map and writing its outputs
  EdgeOptions edges;
  // -D med_mag dev (-F fact): this decision instead of the robust line.
  std::optional<Decision> decision;
  // -O: the outputs to write, by name (output_names()); empty: the default
  // set. .edges.pgm only with edges_first.
  std::vector<std::string> outputs;
  double simplify = 0;         // -S: Douglas-Peucker tolerance of .curves.svg and .geojson (pixels)
  bool keep_folders = false;   // --keep-folders: a map's folder mirrored below OUTDIR
  bool embed_overlay = false;  // --embed-overlay: .curves.svg drawn over the overlay's image
  // How a photograph given as a map is told to use edges_first.
  std::string edges_first_hint = "-e";
  // -W: the overlay's curve width (0: default_curve_width() of the map);
  // --kept-only: the dropped lists left out of it.
  int curve_width = 0;
  bool kept_only = false;
  bool thumbnail = false;  // --report: a small PNG of the overlay in the report

  // The first problem of the values that have a rule (the median factor,
  // the aspect ratio, the tolerance, the decision, then the detector's
  // options), or nothing. pixthresh() refuses what this refuses.
  std::optional<OptionProblem> check() const;
};

// The suffixes of the outputs `options` chooses, in the table's order.
std::vector<std::string> output_suffixes(const ThreshOptions& options);

// The decision pixthresh -e takes for the learned detector's maps unless
// told otherwise (photograph_decision(): a list is kept when its mean
// magnitude, a probability of a boundary, exceeds 44 + 10 / sqrt(length);
// the fast detector's: photograph_decision(EdgeDetector::fast)).
inline const Decision kPhotographDecision = photograph_decision();

struct ThreshReport {
  std::string map_path;
  std::string stem;  // OUTDIR/NAME
  bool closed_only = false;
  int64_t pixels_read = 0;    // set in the map
  int64_t pixels_traced = 0;  // in the lists of both passes
  int64_t open_lists = 0, closed_lists = 0;
  int64_t open_pixels = 0;
  int64_t lists_kept = 0, lists_dropped = 0;  // of the lists that count (closed only with -c)
  int64_t pixels_kept = 0, pixels_counted = 0;
  DecisionLine line;
  Decision decision;                  // the one that decided
  std::string decision_line;          // "%f %f %f %f\n", or "" for a decision given
  std::string warning;                // for standard error, before the summary ("" for none)
  bool edges_written = false;         // NAME.edges.pgm (-e)
  std::vector<std::string> suffixes;  // of the outputs written, in their order
  std::string thumbnail_png;          // with options.thumbnail
};

// OUTDIR/NAME for a map, NAME its file name without the extension: every
// output is this and a suffix. With keep_folders, OUTDIR/FOLDER/NAME, FOLDER
// the map's own (an absolute one below the root); throws Fatal (usage) for
// a map whose folder would lie outside OUTDIR (a ".." above the current
// folder). Standard input is OUTDIR/stdin either way.
std::string output_stem(const std::string& map_path, const std::string& outdir, bool keep_folders = false);

// Throws Fatal: usage for options that ThreshOptions::check() refuses,
// the PGM reader's failures for a bad map, cannot_create for
// an output folder or file that cannot be made, and write_error(path) for a
// failed write. Nothing is written before the map was read in full, and
// nothing takes its name unless everything was written.
ThreshReport pixthresh(const std::string& map_path, const std::string& outdir, const ThreshOptions& options);

// binary_map_warning and run_job, the job for a library's caller:
// pixchain/job.hpp.

// The report printed for a map.
std::string format_summary(const ThreshReport& report);

}  // namespace pixchain
