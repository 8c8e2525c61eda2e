/*
 * Turns PGM, PPM and PNG bytes into grey levels at the file's own scale, with max_value beside
 * them. The leading bytes choose the decoder, not the file's name. Through open_image_rows a
 * binary PGM or PPM stays as bytes and is converted row by row, while text maps and PNGs are
 * decoded whole first; read_image decodes every format whole. Sizes are checked against the length
 * of the file before pixels are allocated, and malformed input ends in a Fatal that starts with
 * the image's name.
 */
#include "picture/image_file.hpp"

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image/fatal.hpp"
#include "image/file.hpp"

namespace pixchain {

namespace {

// Larger sides are refused before anything is allocated.
constexpr int64_t kMaxSide = 1 << 20;
// Deflate expands at most about 1032 times: a PNG whose image would need
// more than this many bytes per byte of the file lies about its size.
constexpr uint64_t kMaxInflation = 1100;

// Never returns, so a check can end in it without a return value, as the end of read_image_bytes
// does.
[[noreturn]] void bad(const std::string& name, const std::string& what) {
  throw Fatal(ErrorKind::bad_input, Stream::err, name + ": " + what + "\n");
}

// The weights sum to 1, so three equal samples give their own value back, up to rounding, and the
// result stays on the scale of max_value.
float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// --- PGM and PPM -----------------------------------------------------------

class PnmParser {
 public:
  // Holds a view and a reference, so both arguments must outlive the parser. The caller has
  // already matched the magic: header() reads bytes_[1] unchecked.
  PnmParser(std::string_view bytes, const std::string& name) : bytes_(bytes), name_(name) {}

  // The header, checked against the bytes that follow it, and the
  // raster's place.
  struct Header {
    int width, height, channels;
    bool ascii, wide;
    int max_value;
    size_t raster;  // offset
  };
  Header header() {
    const char kind = bytes_[1];
    pos_ = 2;
    const bool ascii = kind == '2' || kind == '3';
    const int channels = kind == '3' || kind == '6' ? 3 : 1;
    // Declarators are evaluated left to right, which is the order of the numbers in the file.
    const int64_t width = header_number("width"), height = header_number("height"), max_value = header_number("maximum value");
    // These bounds also keep the arithmetic below in range: at most 2^20 x 2^20 x 3 samples fits
    // 64 bits easily.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) bad(name_, "image size out of range");
    if (max_value < 1 || max_value > 65535) bad(name_, "maximum value out of range (1 to 65535)");
    if (pos_ >= bytes_.size() || !is_space(bytes_[pos_])) bad(name_, "no white space after the header");
    // Skips just one character: in a binary map the next byte may be a sample that happens to
    // equal a blank.
    ++pos_;
    const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels);
    const uint64_t sample_bytes = max_value > 255 ? 2 : 1;
    // For example, a 1000 x 1000 colour map with two-byte samples needs 6,000,000 bytes here, and
    // the five bytes of "1 2 3" allow (5 + 1) / 2 = 3 text samples.
    const uint64_t left = bytes_.size() - pos_;
    // A text sample takes at least a digit and a separator (the last none).
    if (ascii ? samples > (left + 1) / 2 : samples * sample_bytes > left) bad(name_, "file cut short: fewer samples than the header promises");
    return {static_cast<int>(width), static_cast<int>(height), channels, ascii, sample_bytes == 2, static_cast<int>(max_value), pos_};
  }

  GreyImage parse() {
    const Header h = header();
    GreyImage image;
    image.width = h.width;
    image.height = h.height;
    image.max_value = static_cast<float>(h.max_value);
    image.pixels.resize(static_cast<size_t>(h.width) * static_cast<size_t>(h.height));
    if (!h.ascii) {
      for (int y = 0; y < h.height; ++y) binary_row(bytes_, h, name_, y, image.row(y));
      return image;
    }
    float rgb[3];
    // header() left pos_ at the raster, and the pixels are stored row by row, so text samples are
    // taken in file order.
    for (float& pixel : image.pixels) {
      for (int c = 0; c < h.channels; ++c) {
        const int64_t v = text_sample();
        if (v > h.max_value) bad(name_, "a sample above the maximum value");
        rgb[c] = static_cast<float>(v);
      }
      pixel = h.channels == 3 ? luma(rgb[0], rgb[1], rgb[2]) : rgb[0];
    }
    return image;
  }

  // Row y of a binary map as grey levels into `out`, in one loop per
  // layout, its maximum checked once.
  static void binary_row(std::string_view bytes, const Header& h, const std::string& name, int y, float* out) {
    const size_t samples = static_cast<size_t>(h.width) * static_cast<size_t>(h.channels);
    // Row 2 of a colour map 4 wide with two-byte samples starts 2 x 12 x 2 = 48 bytes past the
    // raster.
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data() + h.raster) + static_cast<size_t>(y) * samples * (h.wide ? 2 : 1);
    int highest = 0;
    const auto sample = [&](size_t i) {
      // Two-byte samples have the high byte first: 1, 2 gives 258.
      const int v = h.wide ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
      highest = std::max(highest, v);
      return static_cast<float>(v);
    };
    if (h.channels == 1) {
      for (int x = 0; x < h.width; ++x) out[x] = sample(static_cast<size_t>(x));
    } else {
      for (int x = 0; x < h.width; ++x) {
        const size_t i = 3 * static_cast<size_t>(x);
        out[x] = luma(sample(i), sample(i + 1), sample(i + 2));
      }
    }
    // The row is already written by now, so `out` is not to be used when this throws.
    if (highest > h.max_value) bad(name, "a sample above the maximum value");
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  // The line end that closes a comment is skipped as white space on the next turn. Text samples
  // come through here too, so comments may stand between them.
  void skip_space_and_comments() {
    while (pos_ < bytes_.size()) {
      if (is_space(bytes_[pos_])) {
        ++pos_;
      } else if (bytes_[pos_] == '#') {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // A decimal number of at most 9 digits; -1 when there is none.
  int64_t digits() {
    int64_t value = 0;
    size_t count = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      // Nine digits fit an int, so the later casts lose nothing. Leading zeros count towards the
      // nine.
      if (++count > 9) bad(name_, "a number too long for an image");
      value = value * 10 + (bytes_[pos_++] - '0');
    }
    // -1 cannot be a parsed value, as signs are not accepted; each caller words its own message
    // for it.
    return count == 0 ? -1 : value;
  }

  int64_t header_number(const char* what) {
    skip_space_and_comments();
    const int64_t value = digits();
    if (value < 0) bad(name_, std::string("no ") + what + " in the header");
    return value;
  }

  int64_t text_sample() {
    skip_space_and_comments();
    const int64_t value = digits();
    if (value < 0) bad(name_, pos_ >= bytes_.size() ? "file cut short: fewer samples than the header promises" : "a sample that is no number");
    return value;
  }

  std::string_view bytes_;
  const std::string& name_;
  size_t pos_ = 0;
};

// --- PNG -------------------------------------------------------------------

GreyImage read_png(std::string_view bytes, const std::string& name) {
  // The deleter frees the context also when a failed check throws.
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  const auto check = [&](int status) {
    if (status != 0) bad(name, std::string("not a readable PNG image (") + spng_strerror(status) + ")");
  };
  // The limits come before the header is read, so that spng_get_ihdr already applies them.
  check(spng_set_image_limits(ctx.get(), static_cast<uint32_t>(kMaxSide), static_cast<uint32_t>(kMaxSide)));
  // No chunk can hold more than the file does, so its size bounds both a single chunk and the
  // memory spent on storing chunks.
  check(spng_set_chunk_limits(ctx.get(), bytes.size() + 64, bytes.size() + 64));
  check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()));
  spng_ihdr header{};
  check(spng_get_ihdr(ctx.get(), &header));
  const bool wide = header.bit_depth == 16;
  // One layout of four samples serves every colour type, so the row loop needs to tell only the
  // two depths apart.
  const int format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  const uint64_t pixels = uint64_t{header.width} * uint64_t{header.height};
  // The raw size its compressed data must expand to.
  const uint64_t channels = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                            : header.color_type == SPNG_COLOR_TYPE_TRUECOLOR     ? 3
                            : header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                 : 1;
  // Rows are rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  const uint64_t raw = (uint64_t{header.width} * channels * header.bit_depth + 7) / 8 * uint64_t{header.height};
  // A file of 100 bytes may claim up to 1100 x 100 + 4096 = 114,096 raw bytes; the constant leaves
  // room for tiny files.
  if (raw > kMaxInflation * static_cast<uint64_t>(bytes.size()) + 4096) bad(name, "image larger than its compressed data can hold");

  // With no buffer given, this only prepares decoding; the rows come from spng_decode_row.
  check(spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_PROGRESSIVE));
  GreyImage image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  // Palette and low-depth images are expanded to 8 bits by the decoder.
  image.max_value = wide ? 65535.0f : 255.0f;
  image.pixels.resize(static_cast<size_t>(pixels));
  const size_t row_bytes = size_t{header.width} * (wide ? 8 : 4);
  std::vector<unsigned char> row(row_bytes);
  for (int y = 0; y < image.height; ++y) {
    const int status = spng_decode_row(ctx.get(), row.data(), row.size());
    // The decoder reports the last row with SPNG_EOI, which is accepted there alone; on an earlier
    // row it is an error.
    if (status != 0 && !(status == SPNG_EOI && y + 1 == image.height)) check(status);
    float* out = image.row(y);
    const bool grey = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE || header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    for (int x = 0; x < image.width; ++x) {
      float r, g, b;
      if (wide) {
        uint16_t s[4];
        // The 16-bit samples are in the host's byte order, and the copy avoids reading them
        // through a pointer to unaligned bytes.
        std::memcpy(s, row.data() + 8 * static_cast<size_t>(x), sizeof s);
        r = s[0], g = s[1], b = s[2];
      } else {
        const unsigned char* s = row.data() + 4 * static_cast<size_t>(x);
        r = s[0], g = s[1], b = s[2];
      }
      // A grey image has the same value in all three colours, so taking one avoids the rounding of
      // luma. Alpha is ignored.
      out[x] = grey ? r : luma(r, g, b);
    }
  }
  // The chunks after the image, to its end: a file cut there is cut too.
  check(spng_decode_chunks(ctx.get()));
  return image;
}

}  // namespace

namespace {

// The rows of a binary PGM or PPM, converted from the file's bytes as they
// are asked for; a sample above the maximum is refused in the row it is in.
class BinaryRows final : public GreyRows {
 public:
  BinaryRows(std::string bytes, const std::string& name) : bytes_(std::move(bytes)), name_(name) {}
  // Must run before row(), which relies on layout_. The layout holds an offset, not a pointer, so
  // it outlives the temporary parser.
  void open() {
    layout_ = PnmParser(bytes_, name_).header();
    width = layout_.width, height = layout_.height, max_value = static_cast<float>(layout_.max_value);
  }
  // `scratch` needs room for `width` floats, and the result lasts until it is overwritten. No
  // state changes, so rows can be asked for in any order.
  const float* row(int y, float* scratch) const override {
    PnmParser::binary_row(bytes_, layout_, name_, y, scratch);
    return scratch;
  }

 private:
  std::string bytes_;
  std::string name_;
  PnmParser::Header layout_{};
};

// Any other image, decoded whole first.
class DecodedRows final : public GreyRows {
 public:
  explicit DecodedRows(GreyImage image) : image_(std::move(image)) {
    // Reads image_, since the parameter has been moved from.
    width = image_.width, height = image_.height, max_value = image_.max_value;
  }
  // Needs no scratch: the pointer goes into image_ and lasts as long as this object.
  const float* row(int y, float*) const override { return image_.row(y); }

 private:
  GreyImage image_;
};

std::string file_bytes(const std::string& path) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file) throw Fatal(ErrorKind::io, Stream::err, format("cannot open %s\n", path.c_str()));
  // A regular file in one read of its size; anything else as it comes.
  std::string bytes;
  if (const std::optional<uint64_t> size = file->remaining(); size && *size < (uint64_t{1} << 40)) {
    bytes.resize(static_cast<size_t>(*size));
    // The second resize trims the string to what was really read, if the file turned out shorter.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file->stream()));
    // Reading exactly the size does not set the end-of-file flag, so this picks up whatever was
    // appended since; after a short read that met the end it is skipped.
    if (std::feof(file->stream()) == 0) bytes += read_all(file->stream());
  } else {
    bytes = read_all(file->stream());
  }
  return bytes;
}

}  // namespace

std::unique_ptr<GreyRows> open_image_rows_bytes(std::string bytes, const std::string& name) {
  if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')) {
    auto rows = std::make_unique<BinaryRows>(std::move(bytes), name);
    rows->open();  // a binary map by its magic: its header is checked here
    return rows;
  }
  // The image is decoded before `bytes` goes out of scope, so the view passed on stays valid.
  return std::make_unique<DecodedRows>(read_image_bytes(bytes, name));
}

std::unique_ptr<GreyRows> open_image_rows(const std::string& path) { return open_image_rows_bytes(file_bytes(path), path); }

GreyImage read_image_bytes(std::string_view bytes, const std::string& name) {
  static constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return read_png(bytes, name);
  // P4, the binary bitmap, is left out and ends in the refusal below.
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '2' && bytes[1] <= '6' && bytes[1] != '4') return PnmParser(bytes, name).parse();
  bad(name, "not an image of a known format (PGM, PPM or PNG)");
}

// The temporary string lives until the full expression ends, which covers the whole decoding.
GreyImage read_image(const std::string& path) { return read_image_bytes(file_bytes(path), path); }

}  // namespace pixchain
