#include "io/file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "io/fatal.hpp"
#include "io/pending.hpp"
#include "io/reaper.hpp"

namespace pixchain {

std::optional<InputFile> InputFile::open(const std::string& path) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) return std::nullopt;
  struct stat info;
  if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    errno = EISDIR;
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
  if (!stream_ || fstat(fileno(stream_), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const long position = std::ftell(stream_);
  if (position < 0 || info.st_size < position) return std::nullopt;
  return static_cast<uint64_t>(info.st_size - position);
}

std::string canonical_name(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (!error) return resolved.string();
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

std::string CanonicalNames::of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // A link, a name that moves up, or a folder that cannot be searched:
  // resolved whole, as ever.
  if (name.empty() || name == "." || name == "..") return canonical_name(path);
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 ? S_ISLNK(info.st_mode) : errno != ENOENT || slash == std::string::npos)
    return canonical_name(path);  // a missing name alone is kept relative
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  auto [at, fresh] = folders_.try_emplace(folder);
  if (fresh) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (!error) at->second = std::move(resolved);
  }
  if (!at->second) return canonical_name(path);
  return (*at->second / name).lexically_normal().string();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  return canonical_name(a) == canonical_name(b);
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
    const size_t target = static_cast<size_t>(available ? size : std::min<uint64_t>(size, std::max<uint64_t>(got * 2, 1 << 20)));
    bytes.resize(target);
    got += std::fread(bytes.data() + got, 1, target - got, file.stream());
    if (got < target) return false;
  }
  return true;
}

namespace {

constexpr size_t kBufferSize = size_t{1} << 18;

std::atomic<uint64_t> temporary_count{0};

// 50 bits no other process can foresee, from the kernel; should it have
// none to give, from the clock, the process and a count.
uint64_t random_bits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^ (static_cast<uint64_t>(getpid()) << 40) ^
         (temporary_count++ * 0x9e3779b97f4a7c15u);
  bits ^= bits >> 31;
  bits *= 0xbf58476d1ce4e5b9u;
  return bits ^ (bits >> 29);
}

// ".pixXXXXXXXXXX.tmp" beside `target`, XXXXXXXXXX a fresh random name
// each time, created exclusively; -1 (errno set) when the folder takes no
// new file. The name is short whatever the target's, so that it always
// fits. No other process can foresee it, so a name taken (left by a killed
// run, or planted) costs one more try, and a name made pending before its
// file exists unlinks nothing of anyone's. The tries are many only against
// a file system that calls every name taken.
int create_temporary(const std::string& target, std::string& temporary, int& slot) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz234567";
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint64_t bits = random_bits();
    std::string name = ".pix";
    for (int digit = 0; digit < 10; ++digit, bits >>= 5) name += kDigits[bits & 31];
    temporary = folder + name + ".tmp";
    const CreationSection section;
    slot = add_pending(temporary);
    if (slot < 0) {
      errno = EMFILE;
      return -1;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    const int error = errno;
    forget_pending(slot);
    slot = -1;
    errno = error;
    if (error != EEXIST) return -1;
  }
  return -1;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// /dev/stdout, /dev/fd/N, /proc/self/fd/N and the like name a descriptor
// the process has (a pipe, the file the shell opened): opening the name is
// what its user asks for, as the system means it.
bool is_descriptor_name(const std::string& path) {
  if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr" || starts_with(path, "/dev/fd/") ||
      starts_with(path, "/proc/self/fd/") || starts_with(path, "/proc/thread-self/fd/"))
    return true;
  if (!starts_with(path, "/proc/")) return false;
  size_t pos = 6;
  while (pos < path.size() && path[pos] >= '0' && path[pos] <= '9') ++pos;
  return pos > 6 && path.compare(pos, 4, "/fd/") == 0;
}

// Where the link `path` points: `link` read relative to its folder.
std::string next_hop(const std::string& path, std::string link) {
  if (link[0] == '/') return link;
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + link;
}

// The link that `path` is, read; empty when it is none.
std::string read_link(const std::string& path) {
  char link[4096];
  const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
  return length <= 0 ? std::string() : std::string(link, static_cast<size_t>(length));
}

// Such a name, or a chain of symbolic links that leads to one.
bool names_a_descriptor(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    if (is_descriptor_name(path)) return true;
    const std::string link = read_link(path);
    if (link.empty()) return false;
    path = next_hop(path, link);
  }
  return false;
}

// The regular file a rename is about to replace, open for reading; -1
// when there is none or it cannot be read. O_NONBLOCK: whatever was put
// there since the output was made, opening it must not wait.
int open_replaced(const std::string& target) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The kernel's rule for links in shared folders (protected_symlinks),
// kept whatever the system's setting, since a link is resolved here and
// not by the kernel: in a sticky folder that everyone may write (/tmp), a
// link is followed only when it is ours or the folder owner's. Another
// user's link there would have the output replace any file we may write.
bool may_follow(const std::string& link, const struct stat& link_info) {
  const size_t slash = link.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
  struct stat folder_info;
  if (::stat(folder.c_str(), &folder_info) != 0) return false;
  if ((folder_info.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link_info.st_uid == geteuid() || link_info.st_uid == folder_info.st_uid;
}

// Whether every link on the way from `path` to its file may be followed.
bool links_may_be_followed(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (!may_follow(path, info)) return false;
    const std::string link = read_link(path);
    if (link.empty()) return true;
    path = next_hop(path, link);
  }
  return true;  // a loop, which the system refuses
}

}  // namespace

std::optional<OutputFile> OutputFile::create(const std::string& path) {
  const auto open_directly = [](const std::string& name) -> std::optional<OutputFile> {
    // A FIFO that no process reads is refused (ENXIO), not waited on; the
    // other files are written as ever, once O_NONBLOCK is off again.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return std::nullopt;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    return OutputFile(fd, name, name, "", -1, true);
  };
  if (!links_may_be_followed(path)) {
    errno = EACCES;  // what the kernel answers when it keeps the rule
    return std::nullopt;
  }
  if (names_a_descriptor(path)) return open_directly(path);
  std::string target = path;
  struct stat info;
  bool exists = lstat(path.c_str(), &info) == 0;
  // A name too long for its folder, or a folder we may not search, fails
  // here: before any output of a program's set takes its name.
  if (!exists && errno != ENOENT) return std::nullopt;
  if (exists && S_ISLNK(info.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    exists = resolved && stat(resolved, &info) == 0;
    if (resolved) target = resolved;
    std::free(resolved);
    if (!exists) return open_directly(path);  // a dangling link, as it was
  }
  // A device or a pipe is written where it is: there is nothing to replace.
  if (exists && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return std::nullopt;
  }
  if (exists && !S_ISREG(info.st_mode)) return open_directly(path);
  if (exists && access(target.c_str(), W_OK) != 0) return std::nullopt;
  std::string temporary;
  int slot = -1;
  const int fd = create_temporary(target, temporary, slot);
  if (fd < 0) {
    // Nothing may be made in the folder; an old file is never cut to be
    // written in place, for a failure would leave it cut.
    if (!exists) return std::nullopt;
    throw Fatal(ErrorKind::io, format("cannot replace %s: no temporary file can be made beside it (%s)", path.c_str(), std::strerror(errno)),
        {.error_number = errno});
  }
  // The new file keeps the old one's permissions; a new one gets the umask's.
  if (exists) (void)fchmod(fd, info.st_mode & 07777);
  try {
    return OutputFile(fd, path, target, temporary, slot, true);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    forget_pending(slot);
    throw;
  }
}

Fatal cannot_create(const std::string& path, int error, const std::string& file_format) {
  struct stat info;
  std::string reason = error != 0 ? std::strerror(error) : "";
  if (error == EACCES && !links_may_be_followed(path)) reason = "another user's link in a shared folder: not followed";
  else if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) reason = "a FIFO that no process reads";
  return Fatal(ErrorKind::cannot_create, reason, {.path = path, .error_number = error, .file_format = file_format});
}

OutputFile OutputFile::standard_output() { return OutputFile(STDOUT_FILENO, "standard output", "", "", -1, false); }

OutputFile::OutputFile(int fd, std::string path, std::string target, std::string temporary, int pending_slot, bool owns_fd)
    : ByteSink(kBufferSize),
      fd_(fd),
      owns_fd_(owns_fd),
      path_(std::move(path)),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      pending_slot_(pending_slot) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : ByteSink(std::move(other)),
      fd_(other.fd_),
      owns_fd_(other.owns_fd_),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      pending_slot_(other.pending_slot_) {
  // NOLINTNEXTLINE(bugprone-use-after-move): the base took its own part only
  other.fd_ = -1;
  other.temporary_.clear();
  other.pending_slot_ = -1;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  forget_pending(pending_slot_);
  pending_slot_ = -1;
}

void OutputFile::drain(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      wait_if_dying();
      discard();
      throw write_error(path_);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void OutputFile::start_write_back() {
  if (fd_ < 0 || temporary_.empty()) return;
  flush();
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void OutputFile::finish() {
  if (fd_ < 0) return;
  flush();
  // A file renamed over an old one is written back inside the rename, so
  // that a crash leaves the old data or the new (ext4 does this): started
  // here, it runs while a program's other outputs are still being made.
  if (!temporary_.empty() && ::access(target_.c_str(), F_OK) == 0) start_write_back();
  // Standard output stays open for what the program writes after.
  const int closed = owns_fd_ ? ::close(fd_) : 0;
  fd_ = -1;
  if (closed != 0 && errno != EINTR) {
    discard();
    throw write_error(path_);
  }
}

void OutputFile::commit() {
  finish();
  if (temporary_.empty()) return;
  // The old file, held open, is freed by the reaper's close, not here.
  const int old = open_replaced(target_);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    if (old >= 0) ::close(old);
    wait_if_dying();
    discard();
    throw write_error(path_);
  }
  if (old >= 0) close_later(old);
  temporary_.clear();
  forget_pending(pending_slot_);
  pending_slot_ = -1;
}

void OutputFile::close() { commit(); }

void ByteSink::flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  used_ = 0;
  drain({buffer_.data(), n});
}

void ByteSink::flush_and_write(std::string_view bytes) {
  flush();
  if (bytes.size() >= buffer_.size()) {
    drain(bytes);
    return;
  }
  std::char_traits<char>::copy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

}  // namespace pixchain
