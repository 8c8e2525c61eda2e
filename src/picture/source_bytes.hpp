// What the format readers read from: the whole file's bytes, mapped where
// it is a regular file, held in memory otherwise, or the caller's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/mapped.hpp"
#include "picture/reader.hpp"

namespace pixchain {

class SourceBytes {
 public:
  static SourceBytes borrowed(std::string_view bytes) { return SourceBytes(bytes); }
  static SourceBytes held(std::string bytes);
  static SourceBytes mapped(MappedBytes mapping);

  std::string_view bytes() const { return bytes_; }
  // The bytes before `offset` will not be read again; a mapping lets their
  // pages go, a few megabytes at a time.
  void release_before(size_t offset) {
    if (mapping_ && offset >= released_ + kReleaseStep) {
      mapping_->release_before(offset);
      released_ = offset;
    }
  }
  bool shrunk() const { return mapping_ && mapping_->shrunk(); }

 private:
  static constexpr size_t kReleaseStep = size_t{4} << 20;
  explicit SourceBytes(std::string_view bytes) : bytes_(bytes) {}

  std::unique_ptr<std::string> held_;  // stable when moved
  std::optional<MappedBytes> mapping_;
  std::string_view bytes_;
  size_t released_ = 0;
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
