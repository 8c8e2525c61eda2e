// What the format readers read from: the whole file's bytes, mapped where
// it is a regular file, or the caller's; or a stream (a pipe, a device),
// read as the reader asks for its bytes and let go behind it, so that what
// it holds is what the reader looks at, never the whole stream.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/file.hpp"
#include "io/mapped.hpp"
#include "codec/reader.hpp"

namespace pixchain {

class SourceBytes {
 public:
  static SourceBytes borrowed(std::string_view bytes) { return SourceBytes(bytes); }
  static SourceBytes mapped(MappedBytes mapping);
  // The stream's first bytes, already read, then the rest of it.
  static SourceBytes streamed(InputFile stream, std::string first);

  // The bytes from `offset` on that are at hand: at least `count` of them
  // where the file has them (a stream is read on to there), fewer at its
  // end. Bytes before what was let go (release_before) are gone from a
  // stream: `offset` must not lie before them. Never throws, so that it
  // may be called from a library's callback: a stream that fails to read
  // ends there (failed() says so).
  std::string_view from(size_t offset, size_t count);
  // Whether the file holds at least `count` bytes: a stream is read on to
  // there, and holds them (so that a header's promise is checked against
  // what follows it, as for a file, at a cost bounded by the promise).
  bool holds(uint64_t count) {
    if (!stream_) return bytes_.size() >= count;
    if (count <= base_ + held_.size()) return true;
    return count <= SIZE_MAX && !from(static_cast<size_t>(count - 1), 1).empty();
  }
  // Whether a header's promise of `bytes` bytes once decoded, from data
  // that expands at most `inflation` times (and 4096 bytes more), can be
  // kept by the file.
  bool can_hold(uint64_t bytes, uint64_t inflation) { return bytes <= 4096 || holds((bytes - 4096 + inflation - 1) / inflation); }
  // The file's size; nullopt for a stream.
  std::optional<uint64_t> size() const {
    if (stream_) return std::nullopt;
    return bytes_.size();
  }
  // The bytes before `offset` will not be read again; a mapping lets their
  // pages go, a few megabytes at a time, and a stream forgets them.
  void release_before(size_t offset) {
    if (offset >= released_ + kReleaseStep) {
      if (mapping_) mapping_->release_before(offset);
      released_ = offset;
    }
  }
  bool shrunk() const { return mapping_ && mapping_->shrunk(); }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kReleaseStep = size_t{4} << 20;
  explicit SourceBytes(std::string_view bytes) : bytes_(bytes) {}

  std::optional<MappedBytes> mapping_;
  std::string_view bytes_;  // all of them, but for a stream
  size_t released_ = 0;
  // A stream: what is held of it, from the offset `base_`.
  std::unique_ptr<InputFile> stream_;
  std::string held_;
  size_t base_ = 0;
  bool ended_ = false, failed_ = false;
};

// The readers of each format, on bytes whose first bytes are the format's;
// what they hold beyond a few rows is within `memory` (see check_room).
std::unique_ptr<ImageReader> open_pnm(SourceBytes source, const std::string& name);
std::unique_ptr<ImageReader> open_png(SourceBytes source, const std::string& name, uint64_t memory);
std::unique_ptr<ImageReader> open_jpeg(SourceBytes source, const std::string& name, uint64_t memory);
std::unique_ptr<ImageReader> open_tiff(SourceBytes source, const std::string& name, uint64_t memory);

// "NAME: what\n" as Fatal (bad_input, standard error).
[[noreturn]] void bad_image(const std::string& name, const std::string& what);

// Larger sides are refused before anything is allocated.
inline constexpr int64_t kMaxImageSide = 1 << 20;

}  // namespace pixchain
