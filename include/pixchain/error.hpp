// The one error type of pixchain.
//
// Every failure of the library is thrown as a `Fatal`: its kind says what
// went wrong for a caller to act on, its message is the text the programs
// print (byte for byte, newline included), and its stream is where they
// print it. The library never exits and never prints.
#pragma once

#include <stdexcept>
#include <string>

namespace pixchain {

enum class Stream { out, err };

enum class ErrorKind {
  bad_input,      // a file or value that is not what it must be
  io,             // a file that cannot be opened, created, written or closed
  usage,          // a command line or an argument the call does not take
  out_of_memory,  // an image or a list the machine cannot hold
};

class __attribute__((visibility("default"))) Fatal : public std::runtime_error {
 public:
  Fatal(ErrorKind kind, Stream stream, std::string message)
      : std::runtime_error(message), kind_(kind), stream_(stream), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  Stream stream() const { return stream_; }
  const std::string& message() const { return message_; }

 private:
  ErrorKind kind_;
  Stream stream_;
  std::string message_;
};

// The library's one message for memory it could not have; the programs
// say it with their name first ("pixchain: out of memory").
inline Fatal out_of_memory() { return Fatal(ErrorKind::out_of_memory, Stream::err, "out of memory\n"); }

}  // namespace pixchain
