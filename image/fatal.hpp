// One error convention for the whole toolkit.
//
// A fatal failure travels as a `Fatal` exception up to the program's `main`,
// which prints its message, byte for byte, on the stream that message belongs
// to and returns 255. Nothing below `main` exits, so every stage can be run,
// tested and fuzzed in-process.
#pragma once

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace pix {

enum class Stream { out, err };

class Fatal : public std::runtime_error {
 public:
  // `message` is printed as it stands: it carries its own newline.
  Fatal(Stream stream, std::string message)
      : std::runtime_error(message), stream_(stream), message_(std::move(message)) {}

  Stream stream() const { return stream_; }
  const std::string& message() const { return message_; }

 private:
  Stream stream_;
  std::string message_;
};

// Writes the message of `failure` to its stream. Returns 255, the status that
// every program of the toolkit ends with after a failure.
int report(const Fatal& failure);

// printf-style formatting into a std::string, for messages.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The one message for a failed write or close, shared by every program.
Fatal write_error(const std::string& path);

// The body of a program's main: runs `body` and turns a Fatal, or running
// out of memory, into its message and status 255.
template <class Body>
int run_main(const char* program, Body&& body) {
  try {
    return body();
  } catch (const Fatal& failure) {
    return report(failure);
  } catch (const std::bad_alloc&) {
    return report(Fatal(Stream::err, std::string(program) + ": out of memory\n"));
  }
}

}  // namespace pix
