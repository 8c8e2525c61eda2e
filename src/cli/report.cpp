#include "cli/report.hpp"

#include <cstdio>

#include "io/fatal.hpp"

namespace pixchain::cli {

namespace {

bool of_a_format(const Fatal& failure) {
  const std::string& format = failure.fields().file_format;
  return format == "PGM" || format == "raw" || format == "super";
}

Report on(Stream stream, std::string text) { return {stream, std::move(text), 255}; }

std::string allocation_words(const char* verb, const Fatal& failure) {
  return format("error occurred when %s %s image memory - aborting\n", verb, failure.fields().element_type.c_str());
}

// The line of a failure that no format words: a file that cannot be
// opened is named without the system's reason, as it always was.
std::string plain_words(const Fatal& failure) {
  if (failure.kind() == ErrorKind::not_found || failure.kind() == ErrorKind::cannot_open) return "cannot open " + failure.path();
  return failure.what();
}

}  // namespace

std::optional<Report> format_words(const Fatal& failure) {
  const ErrorFields& fields = failure.fields();
  switch (failure.kind()) {
    case ErrorKind::not_found:
    case ErrorKind::cannot_open:
      if (of_a_format(failure)) return on(Stream::out, "cant open " + fields.path + "\n");
      break;
    case ErrorKind::cannot_create:
      // As the writers of old: a PGM's on standard error, a raw file's on standard output.
      if (fields.file_format == "PGM") return on(Stream::err, "cant open " + fields.path + "\n");
      if (fields.file_format == "raw") return on(Stream::out, "cant open " + fields.path + "\n");
      break;
    case ErrorKind::write_failed: return on(Stream::err, std::string(failure.what()) + "\n");
    case ErrorKind::not_pgm: return on(Stream::err, "ERROR: image is not correct PGM format\n");
    case ErrorKind::header_ended: return on(Stream::err, "ERROR: end of file in PGM header\n");
    case ErrorKind::header_too_long:
      return on(Stream::err, format("ERROR: PGM header longer than %lld bytes\n", static_cast<long long>(fields.value.value_or(0))));
    case ErrorKind::bad_depth: return on(Stream::err, format("ERROR: depth = %d; (instead of 255)\n", static_cast<int>(fields.value.value_or(0))));
    case ErrorKind::data_ended: return on(Stream::out, "ERROR: premature end of file - image too big?\n");
    case ErrorKind::data_beyond: return on(Stream::out, "ERROR: extra characters in file - image too small?\n");
    case ErrorKind::input_shrank: return on(Stream::err, "input file shrank while it was read\n");
    case ErrorKind::bad_size: return on(Stream::out, allocation_words("allocating", failure));
    case ErrorKind::out_of_memory:
      if (!fields.element_type.empty()) return on(Stream::out, allocation_words("allocating", failure));
      break;
    case ErrorKind::free_failed: return on(Stream::out, allocation_words("de-allocating", failure));
    case ErrorKind::not_super: return on(Stream::out, "not super data file - aborting\n");
    case ErrorKind::super_ended: return on(Stream::out, "ERROR: end of file before endf: - aborting\n");
    case ErrorKind::too_many_records: return on(Stream::out, "ERROR: too many points\n");
    case ErrorKind::io:
    case ErrorKind::bad_input:
    case ErrorKind::usage: break;
  }
  return std::nullopt;
}

namespace {

Report words_of(std::string_view program, const Fatal& failure) {
  const std::string name(program);
  const ErrorKind kind = failure.kind();
  if (program == "pixthresh") {
    // The program's own failures (standard output, the report page); a
    // map's are map_failure_line()'s. Never 255: xargs would stop.
    Report report{Stream::err, "", 1};
    if (kind == ErrorKind::write_failed || kind == ErrorKind::usage) report.text = plain_words(failure) + "\n";
    else if (const std::optional<Report> words = format_words(failure)) report.text = name + ": " + words->text;
    else report.text = name + ": " + plain_words(failure) + "\n";
    return report;
  }
  // pixchain's own output, and its check of a mapped map, in the words of old.
  if (program == "pixchain" && kind == ErrorKind::cannot_create && failure.fields().file_format.empty())
    return on(Stream::out, "file " + failure.path() + " cannot be created - aborting\n");
  if (program == "pixchain" && kind == ErrorKind::input_shrank) return on(Stream::err, "ERROR: " + format_words(failure)->text);
  if (std::optional<Report> words = format_words(failure)) return *words;
  if (kind == ErrorKind::usage) {
    // The command line's words, then its usage text; cutline says its usage
    // line only, on standard output.
    if (program == "cutline") return on(Stream::out, failure.fields().usage_text);
    const std::string first = failure.message().empty() ? "" : failure.message() + "\n";
    return on(Stream::err, first + failure.fields().usage_text);
  }
  if (kind == ErrorKind::io) return on(Stream::err, plain_words(failure) + "\n");
  return on(Stream::err, name + ": " + plain_words(failure) + "\n");
}

}  // namespace

Report report_of(std::string_view program, const Fatal& failure) {
  Report report = words_of(program, failure);
  report.text.insert(0, failure.fields().warnings);
  return report;
}

std::string map_failure_line(const Fatal& failure, const std::string& map) {
  if (const std::optional<Report> words = format_words(failure)) return words->text.substr(0, words->text.size() - 1);
  // The file's own sentences (cannot open, cannot create) name it; the others
  // after the map's name say what.
  if (!is_refused_file(failure.kind()) && !map.empty() && failure.path() == map) return failure.message();
  return plain_words(failure);
}

int print(const Report& report) {
  std::FILE* stream = report.stream == Stream::out ? stdout : stderr;
  std::fflush(stdout);
  std::fwrite(report.text.data(), 1, report.text.size(), stream);
  std::fflush(stream);
  return report.status;
}

}  // namespace pixchain::cli
