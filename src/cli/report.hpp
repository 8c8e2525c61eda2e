// How the programs tell a failure: the one place of their wording. The
// library's Fatal is data (a kind, fields, a line of its own words); the
// words, the stream, the newline and the status that a program prints for
// it are made here, pixchain's and cutline's fixed texts included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pixchain/error.hpp"

namespace pixchain::cli {

enum class Stream { out, err };

// What a program prints for a failure, and the status it ends with.
struct Report {
  Stream stream = Stream::err;
  std::string text;  // whole lines
  int status = 255;
};

// The words of the formats' own readers and writers (PGM, raw, super) and
// of a write that failed, which every program prints alike: the stream and
// the line. Nothing for the other failures.
std::optional<Report> format_words(const Fatal& failure);

// How `program` (pixchain, cutline, pixdraw, pixedge, pixplot, pixthresh)
// tells `failure` when it ends the run.
Report report_of(std::string_view program, const Fatal& failure);

// pixthresh's words for the failure of one map, the line that follows
// "pixthresh: MAP: " (without its newline): a failure of the map itself
// is not named twice.
std::string map_failure_line(const Fatal& failure, const std::string& map);

// Prints `report` (standard output flushed first, so that the lines come
// in order) and returns its status.
int print(const Report& report);

}  // namespace pixchain::cli
