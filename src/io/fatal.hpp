// What the library's stages share to make a Fatal: printf-style text for
// messages, the failures of files, and names as a terminal may show them.
// (How a program words a Fatal is src/cli's.)
#pragma once

#include <string>

#include "pixchain/error.hpp"

namespace pixchain {

// printf-style formatting into a std::string, for messages.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A file to read that cannot be opened, from the system's `error` (errno):
// not_found when it is not there, cannot_open otherwise. `file_format`
// names the reader ("PGM", "raw", "super"; empty for another).
Fatal cannot_open(const std::string& path, int error, const std::string& file_format = {});

// A failed write or close of the output `path` ("standard output" or an
// empty path: standard output).
Fatal write_error(const std::string& path);

// `name` as a terminal may show it: each control character (a byte below
// 32, and 127) as \n, \t, \r or \NNN in octal, so that an ESC in a file's
// name changes no terminal and a newline splits no line of a report.
std::string printable_name(const std::string& name);

}  // namespace pixchain
