// File handles that close themselves.
//
// `InputFile` wraps a read stream. `OutputFile` is the one buffered writer of
// the toolkit: it collects bytes in a large buffer of its own, and a failed
// write or close throws `write_error(path)`, so a full disk is never reported
// as success. Both are move-only; neither throws from its destructor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.hpp"

namespace pix {

class InputFile {
 public:
  // Opens `path` for reading in binary mode; nullopt when it cannot be opened
  // or is a directory.
  static std::optional<InputFile> open(const std::string& path);
  // Takes ownership of a stream that is already open.
  static InputFile adopt(std::FILE* stream) { return InputFile(stream); }

  InputFile(InputFile&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::FILE* stream() const { return stream_; }

  // Bytes between the current position and the end of the file, when the
  // file is a regular one; nullopt for pipes and devices.
  std::optional<uint64_t> remaining() const;

  void close();
  // Gives up ownership of the stream.
  std::FILE* release() {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    return stream;
  }

 private:
  explicit InputFile(std::FILE* stream) : stream_(stream) {}
  std::FILE* stream_;
};

// Reads everything from `stream` (to its end) into a string.
std::string read_all(std::FILE* stream);

// Reads exactly `size` bytes of `file` into `bytes`. A regular file too short
// for them is refused before anything is allocated, and a long enough one is
// read at once; from a pipe the buffer grows as the bytes arrive, so a size
// that the input does not hold never costs memory. False when the input ends
// first. Throws std::bad_alloc when the memory is not there.
bool read_exactly(InputFile& file, Pixels<uint8_t>& bytes, uint64_t size);

class OutputFile {
 public:
  // Creates `path` for writing, or empties an existing file; nullopt when it
  // cannot be created.
  static std::optional<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      flush_and_write(bytes);
      return;
    }
    std::char_traits<char>::copy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Room for at least `n` (at most the buffer's size) bytes to format into
  // directly; commit(k) then keeps the first k of them.
  char* room(size_t n) {
    if (buffer_.size() - used_ < n) flush();
    return buffer_.data() + used_;
  }
  void commit(size_t n) { used_ += n; }

  // Flushes and closes; throws write_error(path) when either fails.
  void close();

  const std::string& path() const { return path_; }

 private:
  OutputFile(std::FILE* stream, std::string path);
  void flush();
  void flush_and_write(std::string_view bytes);

  std::FILE* stream_;
  std::string path_;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

}  // namespace pix
