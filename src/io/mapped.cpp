#include "io/mapped.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "io/pending.hpp"

namespace pixchain {

namespace {

// The mapped ranges, for the handler to tell a shrunk input from any other
// bus error. Lock-free, so that it may read them at any moment.
constexpr int kSlots = 1024;
struct Range {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<bool> shrunk{false};
};
Range mapped_ranges[kSlots];
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

int add_range(uintptr_t begin, uintptr_t end) {
  for (int i = 0; i < kSlots; ++i) {
    uintptr_t empty = 0;
    if (mapped_ranges[i].begin.compare_exchange_strong(empty, begin)) {
      mapped_ranges[i].shrunk.store(false);
      mapped_ranges[i].end.store(end);
      return i;
    }
  }
  return -1;
}

void remove_range(int slot) {
  if (slot < 0) return;
  mapped_ranges[slot].end.store(0);
  mapped_ranges[slot].begin.store(0);
}

// The part of the range that the file no longer holds reads as zeros from
// here on, and the range is marked: its reader reports the loss when it is
// done with it, as the failure of that input alone. Only when the zeros
// cannot be put in place does the process end here.
extern "C" void report_bus_error(int signal_number, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Range& range : mapped_ranges) {
    const uintptr_t begin = range.begin.load(), end = range.end.load();
    if (address < begin || address >= end) continue;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = address - address % page;
    range.shrunk.store(true);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel gives the faulting address as an integer
    if (mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) return;
    static const char message[] = "ERROR: input file shrank while it was read\n";
    remove_pending_files();
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(255);
  }
  remove_pending_files();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

std::optional<MappedBytes> MappedBytes::map(int fd, uint64_t offset, size_t size, bool populate) {
  const long page = sysconf(_SC_PAGESIZE);
  if (size == 0 || page <= 0) return std::nullopt;
  const uint64_t start = offset - offset % static_cast<uint64_t>(page);
  const size_t lead = static_cast<size_t>(offset - start);
  if (size > SIZE_MAX - lead) return std::nullopt;
  void* mapping = mmap(nullptr, lead + size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return std::nullopt;
  const auto* data = static_cast<const uint8_t*>(mapping) + lead;
  const int slot = add_range(reinterpret_cast<uintptr_t>(mapping), reinterpret_cast<uintptr_t>(mapping) + lead + size);
  return MappedBytes(mapping, lead + size, data, size, slot);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(other.mapping_size_),
      data_(other.data_),
      size_(other.size_),
      released_(other.released_),
      slot_(std::exchange(other.slot_, -1)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = other.mapping_size_;
    data_ = other.data_;
    size_ = other.size_;
    released_ = other.released_;
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

MappedBytes::~MappedBytes() { release(); }

void MappedBytes::release_before(size_t offset) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto* base = static_cast<const uint8_t*>(mapping_);
  const size_t end = static_cast<size_t>(data_ + std::min(offset, size_) - base) / page * page;
  if (!mapping_ || end <= released_) return;
  madvise(static_cast<uint8_t*>(mapping_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

void MappedBytes::release_part(int part, int parts) const {
  if (!mapping_ || parts < 1 || part < 0 || part >= parts) return;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto lead = static_cast<size_t>(data_ - static_cast<const uint8_t*>(mapping_));
  // From the page that holds the part's first byte to the one before the
  // page that holds the next part's: the last part takes the last page.
  const auto start_of = [&](int at) { return (lead + size_ / static_cast<size_t>(parts) * static_cast<size_t>(at)) / page * page; };
  const size_t first = start_of(part);
  const size_t last = part + 1 == parts ? mapping_size_ : start_of(part + 1);
  if (last > first) madvise(static_cast<uint8_t*>(mapping_) + first, last - first, MADV_DONTNEED);
}

bool MappedBytes::shrunk() const { return slot_ >= 0 && mapped_ranges[slot_].shrunk.load(); }

void MappedBytes::release() {
  if (!mapping_) return;
  remove_range(slot_);
  munmap(mapping_, mapping_size_);
  mapping_ = nullptr;
  slot_ = -1;
}

void report_shrunk_inputs() {
  struct sigaction handler = {};
  handler.sa_sigaction = report_bus_error;
  handler.sa_flags = SA_SIGINFO;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGBUS, &handler, nullptr);
}

}  // namespace pixchain
