/*
 * Reads and writes binary PGM images with one byte a pixel. The header is parsed from the stream,
 * leaving it at the first pixel; the body is then read into memory or, for load_pgm, mapped from
 * the file where that can be done. Both ways refuse a file with fewer or more pixel bytes than its
 * header announces. Header parsing draws on one shared byte budget, and failures are thrown as
 * Fatal with a kind, most of them with the path too.
 */
#include "codec/pgm.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "io/fatal.hpp"
#include "io/scan.hpp"

namespace pixchain {

namespace {

// A header line as the C library's line read gives it: at most 254
// characters, up to and including the newline, seen up to its first NUL.
constexpr int kLineLimit = 255;

// Comments and blank lines may go on, but not without end: a header (digits
// included) that runs past this many bytes is refused, so that an endless
// input (a pipe of zeros) cannot keep the reader busy for ever.
constexpr int64_t kHeaderLimit = int64_t{1} << 20;

Fatal end_of_header(const std::string& path) { return Fatal(ErrorKind::header_ended, "the file ends in the PGM header", {.path = path}); }
Fatal not_pgm(const std::string& path) { return Fatal(ErrorKind::not_pgm, "not a binary PGM image (P5)", {.path = path}); }
Fatal extra_characters(const std::string& path) { return Fatal(ErrorKind::data_beyond, "bytes follow the last pixel", {.path = path}); }
Fatal premature_end(const std::string& path) { return Fatal(ErrorKind::data_ended, "the file ends before the last pixel", {.path = path}); }

struct HeaderBudget {
  const std::string& path;
  int64_t left = kHeaderLimit;
  // Spending exactly the limit passes; a charge that goes beyond it throws.
  void spend(int64_t bytes) {
    left -= bytes;
    if (left < 0)
      throw Fatal(ErrorKind::header_too_long, format("a PGM header longer than %lld bytes", static_cast<long long>(kHeaderLimit)),
          {.path = path, .value = kHeaderLimit});
  }
};

// fgets, counted: at most kLineLimit - 1 characters, up to and including the
// newline; seen up to its first NUL.
std::string_view read_header_line(std::FILE* stream, char (&line)[kLineLimit], HeaderBudget& budget) {
  // A longer line is not refused: its rest comes back as the next line. The returned view points
  // into the caller's buffer, so the next call overwrites what it shows.
  int n = 0, c = 0;
  while (n < kLineLimit - 1 && (c = std::getc(stream)) != EOF) {
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // A last line without a newline still counts as a line, unless the stream failed.
  if (n == 0 || (c == EOF && std::ferror(stream))) throw end_of_header(budget.path);
  line[n] = '\0';
  // Charges the bytes read, not the length of the view, so that lines starting with a NUL use up
  // the budget too.
  budget.spend(n);
  return std::string_view(line, std::strlen(line));
}

// "%d" on the stream itself: white space (line ends included), a sign, digits.
bool read_stream_int(std::FILE* stream, int& value, HeaderBudget& budget) {
  int c;
  int64_t seen = 0;
  do {
    c = std::getc(stream);
    // Charged in blocks of 4096 characters; a shorter remainder is not charged.
    if ((++seen & 4095) == 0) budget.spend(4096);
  } while (c != EOF && scan::is_space(c));
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(stream);
  }
  // Beyond 24 significant digits every value saturates alike: the rest is
  // counted, not kept.
  std::string digits;
  // Tells a number of zeros only, which leaves `digits` empty, from no number at all.
  bool any = false;
  while (c >= '0' && c <= '9') {
    any = true;
    if ((c != '0' || !digits.empty()) && digits.size() < 24) digits.push_back(static_cast<char>(c));
    if ((++seen & 4095) == 0) budget.spend(4096);
    c = std::getc(stream);
  }
  // Gives back the character after the number, so that the header's reader decides what to do with
  // it.
  if (c != EOF) std::ungetc(c, stream);
  if (!any) return false;
  value = scan::int_from_digits(negative, digits);
  return true;
}

// Sets width and height only when both numbers are there; whatever follows them on the line is
// ignored.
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
  if (!file) throw cannot_open(path, errno, "PGM");
  return read_pgm_header(file->release(), path);
}

PgmInput read_pgm_header(std::FILE* opened, const std::string& path) {
  PgmInput input{InputFile::adopt(opened), path, 0, 0};
  std::FILE* stream = input.file.stream();
  char line[kLineLimit];
  HeaderBudget budget{path};

  std::string_view first = read_header_line(stream, line, budget);
  size_t pos = 0;
  std::string_view magic;
  if (!scan::read_token(first, pos, magic)) throw not_pgm(path);
  int32_t numbers[3] = {0, 0, 0};
  int converted = 0;
  while (converted < 3 && scan::read_int(first, pos, numbers[converted])) ++converted;
  // Must come before another header line is read, since `magic` points into `line`.
  if (magic != "P5") throw not_pgm(path);

  int depth = 0;
  // "P5 4 3 255" on one line is complete, and its newline is already consumed. With fewer than
  // three numbers there, such as "P5 4 3", those found are dropped and the size is looked for on
  // the lines below.
  if (converted == 3) {
    input.width = numbers[0];
    input.height = numbers[1];
    depth = numbers[2];
  } else {
    std::string_view current = read_header_line(stream, line, budget);
    while (!current.empty() && current[0] == '#') current = read_header_line(stream, line, budget);
    while (!begins_with_two_ints(current, input.width, input.height)) current = read_header_line(stream, line, budget);
    // A missing depth is reported as depth 0.
    if (!read_stream_int(stream, depth, budget)) depth = 0;
    // Takes exactly one character after the depth, since a further byte is already a pixel even if
    // it looks like white space.
    std::getc(stream);
  }
  // A depth of 255 means one byte a pixel, which the body's byte count relies on.
  if (depth != 255) throw Fatal(ErrorKind::bad_depth, format("depth %d, not 255", depth), {.path = path, .value = depth});
  return input;
}

CharImage read_image_body(PgmInput& input) {
  std::FILE* stream = input.file.stream();
  const int64_t count = element_count(input.width, input.height);
  if (count < 0) throw allocation_failure("char", ErrorKind::bad_size);
  CharImage image;
  image.width = input.width;
  image.height = input.height;
  bool complete = false;
  try {
    complete = read_exactly(input.file, image.pixels, static_cast<uint64_t>(count));
  } catch (const std::bad_alloc&) {
    message_exit("char");
  }
  if (!complete) throw premature_end(input.path);
  // Reading one byte more finds surplus data without knowing the file's length.
  if (std::getc(stream) != EOF) throw extra_characters(input.path);
  input.file.close();
  return image;
}

EdgeMapInput load_pgm(const std::string& path, int threads) {
  PgmInput input = read_pgm_header(path);
  EdgeMapInput map;
  map.width = input.width;
  map.height = input.height;
  const int64_t count = element_count(input.width, input.height);
  const std::optional<uint64_t> rest = input.file.remaining();
  if (count > 0 && rest) {
    // Gives the same failures as read_image_body before any pixel is read: a 4 x 3 map needs 12
    // bytes, so 11 end too early and 13 are too many.
    if (*rest < static_cast<uint64_t>(count)) throw premature_end(path);
    if (*rest > static_cast<uint64_t>(count)) throw extra_characters(path);
    // The offset comes from ftell because the stream reads ahead into its buffer, so the
    // descriptor's own position may lie past the first pixel. If there is no mapping, the pixels
    // are read below.
    map.mapped = MappedBytes::map(fileno(input.file.stream()), static_cast<uint64_t>(std::ftell(input.file.stream())), static_cast<size_t>(count),
        threads <= 1 || count < kThreadedPixels);
    if (map.mapped) return map;
  }
  map.image = read_image_body(input);
  return map;
}

// Concerns mapped pixels only; an image read into memory passes. A check made before the pixels
// are used says nothing about a later shrink.
void EdgeMapInput::check_whole() const {
  if (mapped && mapped->shrunk()) throw Fatal(ErrorKind::input_shrank, "the file shrank while it was read");
}

CharImage read_pgm(const std::string& path) {
  PgmInput input = read_pgm_header(path);
  return read_image_body(input);
}

CharImage read_pgm_bytes(std::string_view bytes, const std::string& name) {
  // fmemopen needs a size of at least one byte; an empty map is an empty stream.
  static char nothing = 0;
  // The cast drops const only to suit fmemopen's signature: a stream opened for reading does not
  // write to the buffer.
  std::FILE* stream = bytes.empty() ? fmemopen(&nothing, 1, "rb") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!stream) throw Fatal(ErrorKind::out_of_memory, "cannot open a memory stream");
  // Consumes the placeholder byte, so that the header's first read meets the end of the stream.
  if (bytes.empty()) std::fgetc(stream);
  PgmInput input = read_pgm_header(stream, name);
  return read_image_body(input);
}

void write_pgm_header(ByteSink& out, int width, int height) {
  out.write("P5\n#created by Orlimax\n");
  out.write(format("%d %d\n", width, height));
  out.write("255\n");
}

// Pixels go out as one flat run from the start of the buffer, so a width other than the image's
// own breaks the rows elsewhere and crops nothing. The body stops at the end of the buffer: the
// caller must supply width x height pixels for the file to match its header.
void write_pgm(const CharImage& image, ByteSink& out, int width, int height) {
  write_pgm_header(out, width, height);
  const size_t count = static_cast<size_t>(std::max<int64_t>(element_count(width, height), 0));
  out.write(std::string_view(reinterpret_cast<const char*>(image.pixels.data()), std::min(count, image.pixels.size())));
}

OutputFile create_pgm_output(const std::string& path) {
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw cannot_create(path, errno, "PGM");
  return std::move(*out);
}

void write_pgm(const CharImage& image, const std::string& path, int width, int height) {
  OutputFile out = create_pgm_output(path);
  write_pgm(image, out, width, height);
  out.close();
}

void write_pgm(const CharImage& image, ByteSink& out) { write_pgm(image, out, image.width, image.height); }

}  // namespace pixchain
