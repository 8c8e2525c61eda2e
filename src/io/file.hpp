// File handles that close themselves.
//
// `InputFile` wraps a read stream; it is move-only and closes itself. The
// writers (OutputFile and the other byte sinks) are public.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pixchain/error.hpp"
#include "pixchain/image.hpp"
#include "pixchain/output.hpp"

namespace pixchain {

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

// `path` with its folder resolved as far as it exists (an output's folder
// may not exist yet), so that two spellings of one file compare equal.
std::string canonical_name(const std::string& path);
// canonical_name() of many names in few folders: each folder resolved
// once, each name then looked at once (a batch's maps and outputs).
class CanonicalNames {
 public:
  std::string of(const std::string& path);

 private:
  std::map<std::string, std::optional<std::filesystem::path>> folders_;  // nullopt: not resolved
};
// Whether `a` and `b` name one file: the same file on disk when both exist
// (links and hard links included), else the same canonical name.
bool same_file(const std::string& a, const std::string& b);

// cannot_create for `path`, its message the reason why `error` (errno after
// OutputFile::create, or a folder that cannot be made) befell it: the
// system's word for it, or what OutputFile::create refused. `file_format`
// names the writer ("PGM", "raw"; empty for another).
Fatal cannot_create(const std::string& path, int error, const std::string& file_format = {});

// Reads everything from `stream` (to its end) into a string.
std::string read_all(std::FILE* stream);

// Reads exactly `size` bytes of `file` into `bytes`. A regular file too short
// for them is refused before anything is allocated, and a long enough one is
// read at once; from a pipe the buffer grows as the bytes arrive, so a size
// that the input does not hold never costs memory. False when the input ends
// first. Throws std::bad_alloc when the memory is not there.
bool read_exactly(InputFile& file, Pixels<uint8_t>& bytes, uint64_t size);

}  // namespace pixchain
