/*
 * Wraps stdio streams in owning input and output types and holds the buffering behind ByteSink.
 * Written bytes gather in the sink's buffer and reach the file through drain, when the buffer is
 * flushed or a large block bypasses it. An output file has to be closed explicitly for its last
 * bytes to be written and errors reported.
 */
#include "image/file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "image/fatal.hpp"

namespace pixchain {

std::optional<InputFile> InputFile::open(const std::string& path) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) return std::nullopt;
  struct stat info;
  // On some platforms fopen opens a directory for reading, so it is turned away here.
  if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    return std::nullopt;
  }
  return InputFile(stream);
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = other.stream_;
    other.stream_ = nullptr;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
}

std::optional<uint64_t> InputFile::remaining() const {
  struct stat info;
  // Only a regular file has a meaningful size; for a pipe the answer is unknown, not zero.
  if (!stream_ || fstat(fileno(stream_), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const long position = std::ftell(stream_);
  if (position < 0 || info.st_size < position) return std::nullopt;
  return static_cast<uint64_t>(info.st_size - position);
}

std::string read_all(std::FILE* stream) {
  std::string text;
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, got);
  return text;
}

bool read_exactly(InputFile& file, Pixels<uint8_t>& bytes, uint64_t size) {
  const std::optional<uint64_t> available = file.remaining();
  if (available && *available < size) return false;
  if (size > bytes.max_size()) throw std::bad_alloc();
  size_t got = 0;
  bytes.clear();
  while (got < size) {
    // With the size unknown, memory grows only as data arrives: 3 MiB from a pipe is read to 1, 2,
    // then 3 MiB.
    const size_t target = static_cast<size_t>(available ? size : std::min<uint64_t>(size, std::max<uint64_t>(got * 2, 1 << 20)));
    bytes.resize(target);
    got += std::fread(bytes.data() + got, 1, target - got, file.stream());
    if (got < target) return false;
  }
  return true;
}

namespace {
constexpr size_t kBufferSize = size_t{1} << 18;
}

std::optional<OutputFile> OutputFile::create(const std::string& path) {
  std::FILE* stream = std::fopen(path.c_str(), "w");
  if (!stream) return std::nullopt;
  // Our own buffer does the buffering; stdio passes every block straight on.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return OutputFile(stream, path);
}

OutputFile::OutputFile(std::FILE* stream, std::string path) : ByteSink(kBufferSize), stream_(stream), path_(std::move(path)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : ByteSink(std::move(other)), stream_(other.stream_), path_(std::move(other.path_)) {
  // Emptied so that only the new owner closes the stream.
  other.stream_ = nullptr;
}

OutputFile::~OutputFile() {
  // Bytes still buffered are not written here.
  if (stream_) std::fclose(stream_);
}

void OutputFile::drain(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) throw write_error(path_);
}

void OutputFile::close() {
  if (!stream_) return;
  try {
    flush();
  } catch (...) {
    // The stream is released even when the flush fails, and the null pointer keeps the destructor
    // from closing it again.
    std::fclose(stream_);
    stream_ = nullptr;
    throw;
  }
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (closed != 0) throw write_error(path_);
}

void ByteSink::flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  // Reset before drain, so that a throwing drain does not leave the same bytes to be sent again.
  used_ = 0;
  drain({buffer_.data(), n});
}

void ByteSink::flush_and_write(std::string_view bytes) {
  // Earlier bytes go first to keep the output in order.
  flush();
  if (bytes.size() >= buffer_.size()) {
    drain(bytes);
    return;
  }
  std::char_traits<char>::copy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

}  // namespace pixchain
