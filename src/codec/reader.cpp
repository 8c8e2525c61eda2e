/*
 * Tells an image's format from its first bytes and hands the source to the reader for that format.
 * Paths, streams and byte ranges all end in open_source, which also turns the image upright and
 * checks it against the memory limit. The readers draw their bytes through SourceBytes, which
 * serves memory directly but keeps only a moving window of a stream, so on a stream they must not
 * go back before what was let go.
 */
#include "codec/reader.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/fatal.hpp"
#include "io/file.hpp"
#include "codec/orientation.hpp"
#include "codec/source_bytes.hpp"

namespace pixchain {

namespace {

enum class Format { unknown, pnm, png, jpeg, tiff };

// Enough of the start of a file to tell its format.
constexpr size_t kSignatureBytes = 8;

// Each comparison checks the length first, so a short or empty start is simply unknown. TIFF has
// four signatures: either byte order, with 42 (classic) or 43 (BigTIFF) as its number.
Format format_of(std::string_view start) {
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (start.size() >= 8 && std::memcmp(start.data(), kPng, 8) == 0) return Format::png;
  if (start.size() >= 3 && std::memcmp(start.data(), "\xFF\xD8\xFF", 3) == 0) return Format::jpeg;
  if (start.size() >= 4 && (std::memcmp(start.data(), "II*\0", 4) == 0 || std::memcmp(start.data(), "MM\0*", 4) == 0 ||
                               std::memcmp(start.data(), "II+\0", 4) == 0 || std::memcmp(start.data(), "MM\0+", 4) == 0))
    return Format::tiff;
  if (start.size() >= 2 && start[0] == 'P' && (start[1] == '2' || start[1] == '3' || start[1] == '5' || start[1] == '6')) return Format::pnm;
  return Format::unknown;
}

[[noreturn]] void unknown_format(const std::string& name) { bad_image(name, "not an image of a known format (PGM, PPM, PNG, JPEG or TIFF)"); }

std::unique_ptr<ImageReader> open_format(SourceBytes source, const std::string& name, uint64_t memory) {
  // The source may give more than was asked for, hence the second cut to eight bytes. The format
  // is settled before the source is moved into a reader.
  switch (format_of(source.from(0, kSignatureBytes).substr(0, kSignatureBytes))) {
    case Format::pnm: return open_pnm(std::move(source), name);
    case Format::png: return open_png(std::move(source), name, memory);
    case Format::jpeg: return open_jpeg(std::move(source), name, memory);
    case Format::tiff: return open_tiff(std::move(source), name, memory);
    case Format::unknown: break;
  }
  unknown_format(name);
}

// Whatever reads the image makes at least a byte a pixel of it.
std::unique_ptr<ImageReader> open_source(SourceBytes source, const std::string& name, uint64_t memory = memory_at_hand()) {
  std::unique_ptr<ImageReader> reader = open_format(std::move(source), name, memory);
  // Read before the call below, since the order in which arguments are evaluated is not fixed and
  // the reader may already be moved from.
  const int orientation = reader->orientation();
  reader = oriented(std::move(reader), orientation, name, memory);
  const ImageInfo& info = reader->info();
  // Widened to 64 bits before multiplying: 65536 x 65536 pixels is 2^32, one more than 32 bits
  // hold.
  check_room(uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.height), name, info.width, info.height, memory);
  return reader;
}

}  // namespace

// The machine's whole physical memory, not what is free now, lowered to the soft limits on address
// space and data. With 8 GiB installed and a 2 GiB address space limit the result is 2 GiB. What
// the system cannot tell sets no bound.
uint64_t memory_at_hand() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t room = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : UINT64_MAX;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) room = std::min<uint64_t>(room, limit.rlim_cur);
  }
  return room;
}

std::string image_kind(std::string_view start) {
  switch (format_of(start.substr(0, kSignatureBytes))) {
    case Format::png: return "a PNG image";
    case Format::jpeg: return "a JPEG photograph";
    case Format::tiff: return "a TIFF image";
    // Reading start[1] is in range because the format is pnm only with two bytes or more. A PGM
    // gets the empty string, as an unknown format does.
    case Format::pnm: return start[1] == '6' || start[1] == '3' ? "a PPM image" : "";
    case Format::unknown: break;
  }
  return "";
}

void check_room(uint64_t bytes, const std::string& name, int width, int height, uint64_t memory) {
  if (bytes <= memory) return;
  throw Fatal(ErrorKind::out_of_memory, format("image too large for the memory at hand (%d x %d pixels)", width, height), {.path = name});
}

void bad_image(const std::string& name, const std::string& what) { throw Fatal(ErrorKind::bad_input, what, {.path = name}); }

SourceBytes SourceBytes::streamed(InputFile stream, std::string first) {
  SourceBytes source{std::string_view()};
  source.stream_ = std::make_unique<InputFile>(std::move(stream));
  source.held_ = std::move(first);
  return source;
}

// Returns what is at hand from `offset` on, which may be more than `count`; less means the end was
// reached or a read failed. On a stream the view points into held_, so a later call that reads
// more can invalidate it.
std::string_view SourceBytes::from(size_t offset, size_t count) {
  if (!stream_) return offset < bytes_.size() ? bytes_.substr(offset) : std::string_view();
  if (offset < base_) return {};  // let go: a reader's mistake, seen as the end
  // Clipped so that a huge count, such as one meaning everything, cannot wrap past SIZE_MAX.
  const size_t end = offset + std::min(count, SIZE_MAX - offset);
  if (base_ + held_.size() < end && !ended_) {
    // Forget what was let go before the held bytes grow.
    if (released_ > base_) {
      // Never beyond `offset`, whose bytes are about to be returned: with base_ 0, released_ 100
      // and offset 80, only 80 bytes go and base_ becomes 80.
      const size_t gone = std::min(released_, offset) - base_;
      held_.erase(0, gone);
      base_ += gone;
    }
    while (base_ + held_.size() < end && !ended_) {
      // At most 64 KiB at a time, so memory grows with the bytes that arrive and not with the
      // request: 150000 bytes are read as 65536, 65536 and 18928.
      const size_t piece = std::min<size_t>(end - base_ - held_.size(), size_t{1} << 16);
      const size_t old = held_.size();
      held_.resize(old + piece);
      const size_t got = std::fread(held_.data() + old, 1, piece, stream_->stream());
      held_.resize(old + got);
      // A short fread means the end or an error; either stops all further reading, and failed_
      // keeps the two apart.
      if (got < piece) {
        ended_ = true;
        failed_ = std::ferror(stream_->stream()) != 0;
      }
    }
  }
  if (offset >= base_ + held_.size()) return {};
  return std::string_view(held_).substr(offset - base_);
}

SourceBytes SourceBytes::mapped(MappedBytes mapping) {
  SourceBytes source{std::string_view(reinterpret_cast<const char*>(mapping.data()), mapping.size())};
  source.mapping_.emplace(std::move(mapping));
  return source;
}

std::unique_ptr<ImageReader> open_image_bytes(std::string_view bytes, const std::string& name) {
  return open_source(SourceBytes::borrowed(bytes), name);
}

std::unique_ptr<ImageReader> open_image_bytes(std::string_view bytes, const std::string& name, uint64_t memory) {
  return open_source(SourceBytes::borrowed(bytes), name, memory);
}

std::unique_ptr<ImageReader> open_image(const std::string& path) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file) throw cannot_open(path, errno);
  // With no known size, an empty file or a failed mapping, the same open file goes on to be read
  // as a stream.
  if (const std::optional<uint64_t> size = file->remaining(); size && *size > 0 && *size <= SIZE_MAX) {
    // Read-ahead as the rows go down the file; the pages are let go behind them.
    if (std::optional<MappedBytes> mapping = MappedBytes::map(fileno(file->stream()), 0, static_cast<size_t>(*size), false))
      return open_source(SourceBytes::mapped(std::move(*mapping)), path);
  }
  return open_image_stream(std::move(*file), path);
}

std::unique_ptr<ImageReader> open_image_stream(InputFile stream, const std::string& name) {
  // Its first bytes decide whether the rest is read, then as the reader
  // asks for it.
  std::string bytes(kSignatureBytes, '\0');
  size_t got = 0;
  // A pipe may deliver less than asked, so reading goes on until eight bytes are there or nothing
  // more comes.
  while (got < bytes.size()) {
    const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, stream.stream());
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  if (format_of(bytes) == Format::unknown) unknown_format(name);
  // The bytes already read become the start of the window, so the reader still begins at offset 0
  // without a seek, which a pipe could not do.
  return open_source(SourceBytes::streamed(std::move(stream), std::move(bytes)), name);
}

}  // namespace pixchain
