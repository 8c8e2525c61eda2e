// A batch as one HTML page to look at (pixthresh --report PAGE): for each
// map a thumbnail of its overlay, its counts, its decision and links to its
// files, in a table sortable by its columns; then the maps that failed,
// with their messages. Self-contained: its style, its script and the
// thumbnails (as data URIs) are in the page, and its links are relative to
// it, so that it works opened from disk and moved with the outputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job/overlay.hpp"
#include "job/pixthresh.hpp"

namespace pixchain {

// The overlay as a small PNG, at most `longest` pixels on its longer side:
// each pixel of it kept where a kept list crosses its block of the
// overlay, else dropped or other edge where they cover a quarter of it,
// else the background (over a photograph the mean of the block's greys).
// `greys` is the count of grey indices below the labels'
// (PhotoOverlay::kGreys), 0 for an overlay on white, whose indices are the
// labels.
std::string overlay_thumbnail(const IndexedRows& overlay, int greys, int longest = 160);

// A map of the batch: its report, or the message it failed with.
struct ReportEntry {
  std::string map;
  std::optional<ThreshReport> result;
  std::string failure;
};

// The page, for `page_path` (its links are relative to that file's folder).
std::string batch_report_html(const std::string& page_path, const std::vector<ReportEntry>& entries);

// Writes the page in place of `page_path` once it is whole, making its
// folder. Throws Fatal (io): "cannot create PATH\n", or the write's error.
void write_batch_report(const std::string& page_path, const std::vector<ReportEntry>& entries);

}  // namespace pixchain
