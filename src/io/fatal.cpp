/*
 * Builds the failures that the library throws and the text they carry. A Fatal keeps its kind,
 * message and fields apart for programs to inspect, and joins them into one line for what(). The
 * helpers for files translate an errno value or an output name into those parts, leaving the final
 * wording to that joining step.
 */
#include "io/fatal.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pixchain {

namespace {

// what(): the message with the file and line before it, or for the
// failures of files, a sentence that names the file.
std::string one_line(ErrorKind kind, const std::string& message, const ErrorFields& fields) {
  // The reason is added in brackets only when there is one: "cannot open a.pgm (Permission
  // denied)", or just "cannot open a.pgm".
  const std::string reason = message.empty() ? "" : " (" + message + ")";
  switch (kind) {
    case ErrorKind::not_found:
    case ErrorKind::cannot_open: return "cannot open " + fields.path + reason;
    case ErrorKind::cannot_create: return "cannot create " + fields.path + reason;
    // An empty path stands for standard output here, and the message is left out of the sentence.
    case ErrorKind::write_failed: return "write error on " + (fields.path.empty() ? std::string("standard output") : fields.path);
    default: break;
  }
  if (fields.path.empty()) return message;
  return fields.path + (fields.line ? ":" + std::to_string(*fields.line) : "") + ": " + message;
}

}  // namespace

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::cannot_open: return "cannot_open";
    case ErrorKind::cannot_create: return "cannot_create";
    case ErrorKind::write_failed: return "write_failed";
    case ErrorKind::io: return "io";
    case ErrorKind::not_pgm: return "not_pgm";
    case ErrorKind::header_ended: return "header_ended";
    case ErrorKind::header_too_long: return "header_too_long";
    case ErrorKind::bad_depth: return "bad_depth";
    case ErrorKind::data_ended: return "data_ended";
    case ErrorKind::data_beyond: return "data_beyond";
    case ErrorKind::input_shrank: return "input_shrank";
    case ErrorKind::bad_size: return "bad_size";
    case ErrorKind::not_super: return "not_super";
    case ErrorKind::super_ended: return "super_ended";
    case ErrorKind::too_many_records: return "too_many_records";
    case ErrorKind::bad_input: return "bad_input";
    case ErrorKind::usage: return "usage";
    case ErrorKind::out_of_memory: return "out_of_memory";
    case ErrorKind::free_failed: return "free_failed";
  }
  // Reached only by a value that none of the cases lists.
  return "unknown";
}

// The base class is initialized first, so one_line still reads `message` and `fields` whole; the
// moves into the members come after it.
Fatal::Fatal(ErrorKind kind, std::string message, ErrorFields fields)
    : std::runtime_error(one_line(kind, message, fields)), kind_(kind), message_(std::move(message)), fields_(std::move(fields)) {}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The text is formatted twice, and the first pass uses up `args`, so the second needs its own
  // copy.
  va_copy(again, args);
  // This pass only measures: "%d x %d" with 3 and 4 gives 5, without the terminating zero, hence
  // the buffer of 6 below. A negative result, a formatting error, yields an empty string.
  const int size = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (size > 0) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
    text.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(again);
  return text;
}

Fatal cannot_open(const std::string& path, int error, const std::string& file_format) {
  // An `error` of 0 means that no cause is known; the reason then stays empty.
  return Fatal(error == ENOENT ? ErrorKind::not_found : ErrorKind::cannot_open, error != 0 ? std::strerror(error) : "",
      {.path = path, .error_number = error, .file_format = file_format});
}

Fatal write_error(const std::string& path) {
  // The name becomes an empty path, the form that one_line words as standard output.
  return Fatal(ErrorKind::write_failed, "write failed", {.path = path == "standard output" ? std::string() : path});
}

std::string printable_name(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    // As a signed char, a byte from 128 up would be negative and count as a control character;
    // unsigned, the bytes of UTF-8 letters pass unchanged.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) shown += c;
    else if (c == '\n') shown += "\\n";
    else if (c == '\t') shown += "\\t";
    else if (c == '\r') shown += "\\r";
    else shown += format("\\%03o", byte);
  }
  return shown;
}

}  // namespace pixchain
