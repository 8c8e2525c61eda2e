// Where written bytes go: a file or memory, through one buffer.
//
// A ByteSink collects bytes in a buffer of its own and hands full buffers
// to its destination. OutputFile writes a file and reports a failed write
// or close as Fatal (io, "write error on PATH\n"), so a full disk is never
// taken for success; MemorySink keeps the bytes in a string. Both are
// move-only, and neither throws from its destructor.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixchain {

class ByteSink {
 public:
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void write(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      flush_and_write(bytes);
      return;
    }
    std::char_traits<char>::copy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Room for at least `n` (at most 4096) bytes to format into directly;
  // commit(k) then keeps the first k of them.
  char* room(size_t n) {
    if (buffer_.size() - used_ < n) flush();
    return buffer_.data() + used_;
  }
  void commit(size_t n) { used_ += n; }

  // Hands everything buffered to the destination.
  void flush();

 protected:
  explicit ByteSink(size_t buffer_size) : buffer_(buffer_size) {}
  ByteSink(ByteSink&& other) noexcept : buffer_(std::move(other.buffer_)), used_(other.used_) { other.used_ = 0; }
  ~ByteSink() = default;

  virtual void drain(std::string_view bytes) = 0;

 private:
  void flush_and_write(std::string_view bytes);

  std::vector<char> buffer_;
  size_t used_ = 0;
};

class MemorySink final : public ByteSink {
 public:
  MemorySink() : ByteSink(size_t{1} << 16) {}
  // Everything written so far.
  const std::string& bytes() {
    flush();
    return bytes_;
  }

 private:
  void drain(std::string_view bytes) override { bytes_.append(bytes); }
  std::string bytes_;
};

class OutputFile final : public ByteSink {
 public:
  // Creates `path` for writing, or empties an existing file; nullopt when
  // it cannot be created.
  static std::optional<OutputFile> create(const std::string& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Flushes and closes; throws Fatal (io) when either fails.
  void close();
  const std::string& path() const { return path_; }

 private:
  OutputFile(std::FILE* stream, std::string path);
  void drain(std::string_view bytes) override;

  std::FILE* stream_;
  std::string path_;
};

}  // namespace pixchain
