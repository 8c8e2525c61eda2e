// The one error type of pixchain.
//
// Every failure of the library is thrown as a `Fatal`, which is data: a
// kind, for a caller to act on; the fields that say where (the file, the
// line, the number out of range); and a message of one line in the
// library's own words, without a newline and without a program's name.
// What a program prints for it, where, and with which status is the
// program's business. The library never exits and never prints.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pixchain {

enum class ErrorKind {
  // Files and streams.
  not_found,      // a file to read is not there (the message: the system's reason)
  cannot_open,    // a file to read is there but cannot be opened (likewise)
  cannot_create,  // an output cannot be made (the message: the system's reason)
  write_failed,   // a write to an output, or its close, failed (no path: standard output)
  io,             // any other failure of a file or stream
  // Inputs that are not what they must be (together, from not_pgm to
  // bad_input: is_bad_input()). The formats' own kinds are told apart
  // because their programs word each its own way.
  not_pgm,           // no "P5" first in a PGM file
  header_ended,      // the file ends inside its PGM header
  header_too_long,   // a PGM header beyond `value` bytes
  bad_depth,         // a PGM depth, `value`, other than 255
  data_ended,        // the data end before the size the header gave
  data_beyond,       // bytes follow the data
  input_shrank,      // a mapped input got shorter while it was read
  bad_size,          // an image of a size no image has (`element_type` is its type)
  not_super,         // a super file without "super" first
  super_ended,       // a super file ends before "endf:"
  too_many_records,  // a super file of more line records than `value`
  bad_input,         // any other input that is not what it must be
  // The caller's.
  usage,  // a call or a command line that is not taken
  // The machine's.
  out_of_memory,  // (`element_type`: of the image that could not be had)
  free_failed,    // an image's memory could not be given back (`element_type`)
};

// Whether `kind` says that an input is not what it must be (not_pgm to
// bad_input), as against a file, a call or the machine.
constexpr bool is_bad_input(ErrorKind kind) { return kind >= ErrorKind::not_pgm && kind <= ErrorKind::bad_input; }

// Whether `kind` says the system refused to open or create a file: the
// failure's own sentence names the file (and errno says why).
constexpr bool is_refused_file(ErrorKind kind) {
  return kind == ErrorKind::not_found || kind == ErrorKind::cannot_open || kind == ErrorKind::cannot_create;
}

// The kind's name as written above ("not_found"), for logs, tests and the
// Python module's exceptions (their `kind`).
__attribute__((visibility("default"))) std::string_view to_string(ErrorKind kind);

// Where a failure happened and what it concerned; each field is empty
// (or absent) where it does not apply.
struct ErrorFields {
  std::string path = {};              // the file ("standard output" is no path: empty)
  std::optional<int64_t> line = {};   // the line of that file, from 1
  std::optional<int64_t> value = {};  // the number out of range (a depth, a limit)
  int error_number = 0;               // the system's errno, when the system refused
  std::string file_format = {};       // whose reader or writer failed: "PGM", "raw", "super" (empty: another)
  std::string element_type = {};      // the element type of an image ("char", "int")
  std::string usage_text = {};        // a refused command line's usage text (whole lines)
  std::string warnings = {};          // the warnings met before the failure (whole lines), to print first
};

class __attribute__((visibility("default"))) Fatal : public std::runtime_error {
 public:
  Fatal(ErrorKind kind, std::string message, ErrorFields fields = {});

  ErrorKind kind() const { return kind_; }
  // One line, the library's words; the file's name is in fields().path and
  // in what() ("PATH:LINE: message"), not here.
  const std::string& message() const { return message_; }
  const ErrorFields& fields() const { return fields_; }
  const std::string& path() const { return fields_.path; }
  std::optional<int64_t> line() const { return fields_.line; }
  std::optional<int64_t> value() const { return fields_.value; }

 private:
  ErrorKind kind_;
  std::string message_;
  ErrorFields fields_;
};

// The library's one failure for memory it could not have.
inline Fatal out_of_memory() { return Fatal(ErrorKind::out_of_memory, "out of memory"); }

}  // namespace pixchain
