// A part of a regular file mapped read-only where it lies in the page cache:
// no copy and no fresh pages, which is most of what reading a large raster
// costs.
//
// Should the file shrink while it is mapped, reading the lost part raises
// SIGBUS. In a program that calls report_shrunk_inputs() the lost part then
// reads as zeros and the mapping says it has shrunk(), for its reader to
// fail that input when it is done with it; other bus errors keep their
// default. Without the handler (a library's caller) the signal is the
// process's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pixchain {

class MappedBytes {
 public:
  // `size` bytes from `offset` of the open file `fd` (size > 0); nullopt
  // when the system does not map them (the caller reads them instead).
  // With `populate` every page is mapped at once (one call instead of a
  // fault a page); without, each on its first touch, by whichever thread.
  static std::optional<MappedBytes> map(int fd, uint64_t offset, size_t size, bool populate = true);

  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  ~MappedBytes();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The file lost part of the range while it was mapped: what was read of
  // it is not the file's.
  bool shrunk() const;
  // The pages that lie wholly before `offset` will not be read again: they
  // leave the process's memory (the file keeps them; reading them again
  // maps them again).
  void release_before(size_t offset);
  // The pages of part `part` of `parts` equal parts of the bytes leave the
  // process's memory, as above: the parts let go every page once between
  // them, and may be let go at once, on several threads.
  void release_part(int part, int parts) const;

 private:
  MappedBytes(void* mapping, size_t mapping_size, const uint8_t* data, size_t size, int slot)
      : mapping_(mapping), mapping_size_(mapping_size), data_(data), size_(size), slot_(slot) {}
  void release();

  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;  // bytes of the mapping let go from its start
  int slot_ = -1;
};

void report_shrunk_inputs();

}  // namespace pixchain
