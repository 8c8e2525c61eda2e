/*
 * Reads and writes binary PGM images with one byte per pixel. Reading has two steps that share one
 * stream: the header step must leave it exactly at the first pixel byte, and the body step then
 * takes width x height bytes and insists that the input ends there. Files and bytes in memory go
 * through the same two steps, and a malformed input ends in a Fatal. Writing sends a fixed header
 * and the pixel block to a sink.
 */
#include "image/pgm.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "image/fatal.hpp"
#include "image/scan.hpp"

namespace pixchain {

namespace {

// A header line as the C library's line read gives it: at most 254
// characters, up to and including the newline, seen up to its first NUL.
constexpr int kLineLimit = 255;

Fatal end_of_header() { return Fatal(ErrorKind::bad_input, Stream::err, "ERROR: end of file in PGM header\n"); }
Fatal not_pgm() { return Fatal(ErrorKind::bad_input, Stream::err, "ERROR: image is not correct PGM format\n"); }
Fatal premature_end() { return Fatal(ErrorKind::bad_input, Stream::out, "ERROR: premature end of file - image too big?\n"); }

// The view points into the caller's buffer, so the next read overwrites it. A longer line comes in
// pieces, one for each call.
std::string_view read_header_line(std::FILE* stream, char (&line)[kLineLimit]) {
  if (!std::fgets(line, kLineLimit, stream)) throw end_of_header();
  return std::string_view(line, std::strlen(line));
}

// "%d" on the stream itself: white space (line ends included), a sign, digits.
bool read_stream_int(std::FILE* stream, int& value) {
  int c;
  do c = std::getc(stream);
  while (c != EOF && scan::is_space(c));
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(stream);
  }
  std::string digits;
  while (c >= '0' && c <= '9') {
    digits.push_back(static_cast<char>(c));
    c = std::getc(stream);
  }
  // The character that ended the number goes back: after "255\n" the newline is still unread, and
  // read_pgm_header drops it itself.
  if (c != EOF) std::ungetc(c, stream);
  // A sign without digits fails too, with `value` untouched though the sign has been consumed.
  if (digits.empty()) return false;
  value = scan::int_from_digits(negative, digits);
  return true;
}

// The outputs are set only when both numbers were read, so a line that fails leaves width and
// height as they were. Text after the second number is ignored.
bool begins_with_two_ints(std::string_view line, int& width, int& height) {
  size_t pos = 0;
  int32_t first = 0, second = 0;
  if (!scan::read_int(line, pos, first) || !scan::read_int(line, pos, second)) return false;
  width = first;
  height = second;
  return true;
}

}  // namespace

PgmInput read_pgm_header(const std::string& path) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file) throw Fatal(ErrorKind::io, Stream::out, format("cant open %s\n", path.c_str()));
  // The stream is released to the other overload, which takes it over, so it has one owner at a
  // time.
  return read_pgm_header(file->release(), path);
}

PgmInput read_pgm_header(std::FILE* opened, const std::string& path) {
  PgmInput input{InputFile::adopt(opened), path, 0, 0};
  std::FILE* stream = input.file.stream();
  char line[kLineLimit];

  std::string_view first = read_header_line(stream, line);
  size_t pos = 0;
  std::string_view magic;
  if (!scan::read_token(first, pos, magic)) throw not_pgm();
  int32_t numbers[3] = {0, 0, 0};
  int converted = 0;
  while (converted < 3 && scan::read_int(first, pos, numbers[converted])) ++converted;
  if (magic != "P5") throw not_pgm();

  int depth = 0;
  // "P5 640 480 255" on one line is a whole header, and the pixels start after that line. With
  // fewer than three numbers, as in "P5 640 480", those found are dropped and the size is looked
  // for on the lines that follow.
  if (converted == 3) {
    input.width = numbers[0];
    input.height = numbers[1];
    depth = numbers[2];
  } else {
    // Comment lines are passed over first, then every line that does not start with two integers.
    // The search ends at a size line or, when the lines run out, with the end-of-header failure.
    std::string_view current = read_header_line(stream, line);
    while (!current.empty() && current[0] == '#') current = read_header_line(stream, line);
    while (!begins_with_two_ints(current, input.width, input.height)) current = read_header_line(stream, line);
    // A missing depth is reported as depth 0.
    if (!read_stream_int(stream, depth)) depth = 0;
    // Exactly one byte is dropped after the depth: the first pixel may itself have the value of a
    // space or a newline, so skipping white space here would eat pixels.
    std::getc(stream);
  }
  if (depth != 255) throw Fatal(ErrorKind::bad_input, Stream::err, format("ERROR: depth = %d; (instead of 255)\n", depth));
  return input;
}

CharImage read_image_body(PgmInput& input) {
  std::FILE* stream = input.file.stream();
  const int64_t count = element_count(input.width, input.height);
  // The size came from the input, so a negative one is reported as bad input and not as a lack of
  // memory.
  if (count < 0) throw allocation_failure("char", ErrorKind::bad_input);
  CharImage image;
  image.width = input.width;
  image.height = input.height;
  bool complete = false;
  try {
    // For a regular file read_exactly compares the bytes left with `count` before it allocates, so
    // a header that claims far too large a size fails as a premature end.
    complete = read_exactly(input.file, image.pixels, static_cast<uint64_t>(count));
  } catch (const std::bad_alloc&) {
    message_exit("char");
  }
  if (!complete) throw premature_end();
  // One more read must hit the end, so even a single byte after the last pixel is refused.
  if (std::getc(stream) != EOF) throw Fatal(ErrorKind::bad_input, Stream::out, "ERROR: extra characters in file - image too small?\n");
  input.file.close();
  return image;
}

CharImage read_pgm(const std::string& path) {
  PgmInput input = read_pgm_header(path);
  return read_image_body(input);
}

CharImage read_pgm_bytes(std::string_view bytes, const std::string& name) {
  // fmemopen needs a size of at least one byte; an empty map is an empty stream.
  static char nothing = 0;
  std::FILE* stream = bytes.empty() ? fmemopen(&nothing, 1, "rb") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!stream) throw Fatal(ErrorKind::out_of_memory, Stream::err, "cannot open a memory stream\n");
  // Consumes the placeholder byte, so that the header reader meets the end of the input at once.
  if (bytes.empty()) std::fgetc(stream);
  PgmInput input = read_pgm_header(stream, name);
  return read_image_body(input);
}

namespace {

void write_pgm_bytes(const CharImage& image, ByteSink& out, int width, int height) {
  out.write("P5\n#created by Orlimax\n");
  out.write(format("%d %d\n", width, height));
  out.write("255\n");
  // A negative size counts as no pixels, and the smaller of the two counts is written, so a size
  // larger than the image never reads past its block.
  const size_t count = static_cast<size_t>(std::max<int64_t>(element_count(width, height), 0));
  out.write(std::string_view(reinterpret_cast<const char*>(image.pixels.data()), std::min(count, image.pixels.size())));
}

}  // namespace

void write_pgm(const CharImage& image, const std::string& path, int width, int height) {
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw Fatal(ErrorKind::io, Stream::err, format("cant open %s\n", path.c_str()));
  write_pgm_bytes(image, *out, width, height);
  // A regular file is written under a temporary name and renamed to `path` only here; if a write
  // throws earlier, the destructor of `out` removes the temporary.
  out->close();
}

void write_pgm(const CharImage& image, ByteSink& out) { write_pgm_bytes(image, out, image.width, image.height); }

}  // namespace pixchain
