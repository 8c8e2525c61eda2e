// Where written bytes go: a file or memory, through one buffer.
//
// A ByteSink collects bytes in a buffer of its own and hands full buffers
// to its destination. OutputFile writes a file, replaces the old one only
// when everything was written, and reports a failed write or close as Fatal
// (io, "write error on PATH\n"), so a full disk is never taken for success;
// MemorySink keeps the bytes in a string. Both are move-only, and neither
// throws from its destructor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pixchain/export.hpp"

namespace pixchain {

namespace detail {
// The library's formatters, which write records straight into a sink's buffer.
class SinkRoom;
}  // namespace detail

class PIXCHAIN_API ByteSink {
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

  // Hands everything buffered to the destination.
  void flush();

 protected:
  explicit ByteSink(size_t buffer_size) : buffer_(buffer_size) {}
  ByteSink(ByteSink&& other) noexcept : buffer_(std::move(other.buffer_)), used_(other.used_) { other.used_ = 0; }
  ~ByteSink() = default;

  virtual void drain(std::string_view bytes) = 0;

 private:
  friend class detail::SinkRoom;

  // Room for at least `n` (at most 4096) bytes to format into directly;
  // advance(k) then keeps the first k of them.
  char* room(size_t n) {
    if (buffer_.size() - used_ < n) flush();
    return buffer_.data() + used_;
  }
  void advance(size_t n) { used_ += n; }
  void flush_and_write(std::string_view bytes);

  std::vector<char> buffer_;
  size_t used_ = 0;
};

class PIXCHAIN_API MemorySink final : public ByteSink {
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

// A file written whole or not at all. An output that is a regular file, or
// does not exist yet, is written to a temporary file beside it (".pixR.tmp",
// R ten random letters and digits), which takes its name only in commit();
// until then the old file stays as it was, and a failure, an exception or
// the destructor removes the temporary file. An output that is not a
// regular file (a device, a pipe) is written directly, and so is a name for
// one of the process's descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one), which is opened as the system means
// it; a FIFO that no process reads is refused. A symbolic link is followed:
// its target is replaced, not the link; but in a sticky folder that anyone
// may write, a link owned neither by us nor by the folder's owner is
// refused, as the kernel's protected_symlinks does.
class PIXCHAIN_API OutputFile final : public ByteSink {
 public:
  // nullopt, errno saying why, when `path` cannot be created or is a file
  // we may not write (EACCES for a link refused, ENXIO for a FIFO unread,
  // ENAMETOOLONG for a name too long for its folder).
  // Throws Fatal (io, "cannot replace PATH: no temporary file can be made
  // beside it (REASON)\n") when the old file exists but its folder takes no
  // new file: the old file is left as it is.
  static std::optional<OutputFile> create(const std::string& path);
  // The process's standard output as it is open ("-" on a command line):
  // written through, never reopened, truncated or closed.
  static OutputFile standard_output();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Flushes and closes; throws Fatal (io, "write error on PATH\n") when
  // either fails. Nothing is in place yet.
  void finish();
  // Flushes and starts writing what is written so far to the device, not
  // waiting for it: for a program with more work to do before the data
  // must be there (a batch ending in a sync), whose device then works
  // beside it. A file that replaces another starts so in finish() anyway.
  void start_write_back();
  // Puts the finished file in place of its path; a program with several
  // outputs finishes them all first, then commits them.
  void commit();
  // finish(), then commit().
  void close();
  const std::string& path() const { return path_; }

 private:
  PIXCHAIN_HIDDEN OutputFile(int fd, std::string path, std::string target, std::string temporary, int pending_slot, bool owns_fd);
  PIXCHAIN_HIDDEN void drain(std::string_view bytes) override;
  PIXCHAIN_HIDDEN void discard() noexcept;

  int fd_;
  bool owns_fd_;
  std::string path_;       // the name given, for messages
  std::string target_;     // the file the temporary one replaces
  std::string temporary_;  // empty when written directly
  int pending_slot_ = -1;  // where a fatal signal finds the temporary file
};

}  // namespace pixchain
