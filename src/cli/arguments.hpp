// What pixthresh, pixdraw and pixplot share on their command lines:
// --help and --version, numbers that are refused when they are no numbers,
// and "-" for standard input or output. (pixchain and cutline keep their
// own, older conventions.)
#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "io/fatal.hpp"
#include "io/file.hpp"
#include "util/processors.hpp"
#include "io/scan.hpp"
#include "pixchain/output.hpp"
#include "pixchain/photographs.hpp"
#include "pixchain/version.hpp"

namespace pixchain::cli {

inline bool asks_for_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }
inline bool asks_for_version(const std::string& arg) { return arg == "--version"; }

inline std::string version_line(const char* program) { return std::string(program) + " (pixchain) " PIXCHAIN_VERSION "\n"; }

// Answers --help (the usage on standard output) and --version: the status
// to exit with (`failed` when standard output takes nothing), or nothing
// for any other argument.
inline std::optional<int> answer(const std::string& arg, const char* program, const char* usage, int failed) {
  if (asks_for_help(arg)) std::fputs(usage, stdout);
  else if (asks_for_version(arg)) std::fputs(version_line(program).c_str(), stdout);
  else return std::nullopt;
  return std::fflush(stdout) == 0 ? 0 : failed;
}

// A whole finite number, as a float the way the C library reads it (so that
// pixthresh -m 2.1 decides exactly as cutline 2.1 does); nothing otherwise.
inline std::optional<float> number(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  const float rounded = atof32(text);
  if (!std::isfinite(rounded)) return std::nullopt;
  return rounded;
}

// A whole number from 1 to INT_MAX.
inline std::optional<int> count(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// The edge detector named "learned" or "fast" (pixedge -E, pixthresh -E).
inline std::optional<EdgeDetector> edge_detector(const std::string& text) {
  if (text == "learned") return EdgeDetector::learned;
  if (text == "fast") return EdgeDetector::fast;
  return std::nullopt;
}

// The processors the process may use, at least 1: the programs' default
// thread count (their outputs are the same for every count).
inline int processors() { return pixchain::processors(); }

// "-" names standard input or output.
inline bool is_standard(const std::string& path) { return path == "-"; }

// The output for `path`: standard output as it is open for "-" (never
// reopened or truncated), else `create(path)`.
template <class Create>
OutputFile output_file(const std::string& path, Create&& create) {
  return is_standard(path) ? OutputFile::standard_output() : create(path);
}

// "PROGRAM: output OUTPUT would overwrite the input INPUT".
inline Fatal overwriting_refused(const char* program, const std::string& output, const std::string& input) {
  return Fatal(ErrorKind::usage, std::string(program) + ": output " + printable_name(output) + " would overwrite the input " + printable_name(input));
}

// Refuses an output that names one of the program's inputs: writing it
// would destroy what is still to be read.
inline void refuse_overwriting(const char* program, const std::string& output, const std::string& input) {
  if (output.empty() || input.empty() || is_standard(output) || is_standard(input)) return;
  if (same_file(output, input)) throw overwriting_refused(program, output, input);
}

// `text` with every argument of the command line that holds a control
// character shown as printable_name() shows it: the files a message names
// come from the command line, whichever stage wrote the message. (An
// argument of control characters only is no name to find in a text.)
inline std::string with_printable_arguments(std::string text, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i], shown = printable_name(name);
    const bool all_control = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
    if (shown == name || all_control) continue;
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += shown.size()) text.replace(at, name.size(), shown);
  }
  return text;
}

}  // namespace pixchain::cli
