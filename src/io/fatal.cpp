#include "io/fatal.hpp"

#include <malloc.h>

#include <cstdarg>
#include <vector>

namespace pixchain {

void one_malloc_arena() {
#if defined(M_ARENA_MAX)
  mallopt(M_ARENA_MAX, 1);
#endif
}

int report(const Fatal& failure) {
  std::FILE* stream = failure.stream() == Stream::out ? stdout : stderr;
  std::fflush(stdout);
  std::fwrite(failure.message().data(), 1, failure.message().size(), stream);
  std::fflush(stream);
  return 255;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (size > 0) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
    text.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(again);
  return text;
}

Fatal with_program(const char* program, const Fatal& failure) {
  return Fatal(failure.kind(), failure.stream(), std::string(program) + ": " + failure.message());
}

Fatal write_error(const std::string& path) {
  return Fatal(ErrorKind::io, Stream::err, format("write error on %s\n", path.c_str()));
}

std::string printable_name(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) shown += c;
    else if (c == '\n') shown += "\\n";
    else if (c == '\t') shown += "\\t";
    else if (c == '\r') shown += "\\r";
    else shown += format("\\%03o", byte);
  }
  return shown;
}

}  // namespace pixchain
