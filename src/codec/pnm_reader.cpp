// PGM and PPM: P2 and P3 (text), P5 and P6 (binary), maximum value 1 to
// 65535, samples of two bytes big-endian above 255.
//
// A P5 header that pixchain's reader takes (its depth 255, its raster
// exactly the bytes after the header) is read by that reader, so that both
// see the same pixels in every map they both accept; any other header is
// read by the format's own rules: the magic, the width, the height and the
// maximum value, separated by white space and comments, then one white-space
// character.
#include <cstdio>
#include <cstring>
#include <optional>

#include "io/fatal.hpp"
#include "codec/pgm.hpp"
#include "codec/source_bytes.hpp"

namespace pixchain {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct Layout {
  int width = 0, height = 0, channels = 1, max_value = 255;
  bool text = false;
  size_t raster = 0;  // offset of the first sample
};

// The layout pixchain's reader finds, when it takes the file: `bytes` are
// the whole file, or (`whole` false) the first bytes of a stream, whose
// raster is then taken to follow the header to its end.
std::optional<Layout> pixchain_layout(std::string_view bytes, bool whole) {
  if (bytes.empty()) return std::nullopt;
  std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!stream) return std::nullopt;
  try {
    const PgmInput input = read_pgm_header(stream, "");
    const long raster = std::ftell(input.file.stream());
    if (input.width < 1 || input.height < 1 || raster < 0) return std::nullopt;
    const uint64_t count = static_cast<uint64_t>(input.width) * static_cast<uint64_t>(input.height);
    if (whole && bytes.size() - static_cast<size_t>(raster) != count) return std::nullopt;
    Layout layout;
    layout.width = input.width;
    layout.height = input.height;
    layout.raster = static_cast<size_t>(raster);
    return layout;
  } catch (const Fatal&) {
    return std::nullopt;
  }
}

class PnmReader final : public ImageReader {
 public:
  PnmReader(SourceBytes source, const std::string& name) : source_(std::move(source)), name_(name) {}

  void open() {
    const char kind = source_.from(0, 2)[1];
    std::optional<Layout> layout;
    if (kind == '5')
      layout = pixchain_layout(source_.from(0, kHeaderPrefix).substr(0, source_.size() ? std::string_view::npos : kHeaderPrefix),
          source_.size().has_value());
    layout_ = layout ? *layout : header(kind);
    info_.width = layout_.width;
    info_.height = layout_.height;
    info_.channels = layout_.channels;
    info_.depth = layout_.max_value > 255 ? 16 : 8;
    info_.max_value = static_cast<float>(layout_.max_value);
    pos_ = layout_.raster;
  }

  void read_row(uint8_t* out) override {
    if (next_row_ >= layout_.height) bad("no row beyond the last");
    const size_t samples = static_cast<size_t>(layout_.width) * static_cast<size_t>(layout_.channels);
    int highest = 0;
    if (layout_.text) {
      for (size_t i = 0; i < samples; ++i) {
        const int64_t v = text_sample();
        if (v > layout_.max_value) bad("a sample above the maximum value");
        store(out, i, static_cast<int>(v));
      }
    } else {
      const size_t bytes = samples * info_.sample_bytes();
      const std::string_view at = source_.from(pos_, bytes);
      if (at.size() < bytes) bad(kCut);
      const auto* raw = reinterpret_cast<const unsigned char*>(at.data());
      if (info_.depth == 16) {
        for (size_t i = 0; i < samples; ++i) {
          const int v = (raw[2 * i] << 8) | raw[2 * i + 1];
          highest = std::max(highest, v);
          store(out, i, v);
        }
        pos_ += 2 * samples;
      } else {
        for (size_t i = 0; i < samples; ++i) highest = std::max<int>(highest, raw[i]);
        std::memcpy(out, raw, samples);
        pos_ += samples;
      }
      if (highest > layout_.max_value) bad("a sample above the maximum value");
    }
    source_.release_before(pos_);
    ++next_row_;
  }

  void finish() override {
    if (source_.shrunk()) bad("input file shrank while it was read");
  }

 private:
  static constexpr const char* kCut = "file cut short: fewer samples than the header promises";
  // pixchain's reader takes a header of at most a MiB.
  static constexpr size_t kHeaderPrefix = (size_t{1} << 20) + 64;

  [[noreturn]] void bad(const std::string& what) const { bad_image(name_, what); }

  // The byte at pos_, -1 at the end.
  int peek() {
    const std::string_view at = source_.from(pos_, 1);
    return at.empty() ? -1 : static_cast<unsigned char>(at[0]);
  }

  void store(uint8_t* out, size_t i, int v) const {
    if (info_.depth == 16) {
      const auto sample = static_cast<uint16_t>(v);
      std::memcpy(out + 2 * i, &sample, 2);
    } else {
      out[i] = static_cast<uint8_t>(v);
    }
  }

  Layout header(char kind) {
    Layout h;
    pos_ = 2;
    h.text = kind == '2' || kind == '3';
    h.channels = kind == '3' || kind == '6' ? 3 : 1;
    const int64_t width = header_number("width"), height = header_number("height"), max_value = header_number("maximum value");
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) bad("image size out of range");
    if (max_value < 1 || max_value > 65535) bad("maximum value out of range (1 to 65535)");
    if (const int c = peek(); c < 0 || !is_space(static_cast<char>(c))) bad("no white space after the header");
    ++pos_;
    const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(h.channels);
    const uint64_t sample_bytes = max_value > 255 ? 2 : 1;
    // A text sample takes at least a digit and a separator (the last none);
    // a stream is found cut where it ends.
    if (const std::optional<uint64_t> size = source_.size()) {
      const uint64_t left = *size - pos_;
      if (h.text ? samples > (left + 1) / 2 : samples * sample_bytes > left) bad(kCut);
    }
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.max_value = static_cast<int>(max_value);
    h.raster = pos_;
    return h;
  }

  void skip_space_and_comments() {
    for (int c = peek(); c >= 0; c = peek()) {
      if (is_space(static_cast<char>(c))) {
        ++pos_;
      } else if (c == '#') {
        for (c = peek(); c >= 0 && c != '\n'; c = peek()) ++pos_;
      } else {
        break;
      }
    }
  }

  // A decimal number of at most 9 digits; -1 when there is none.
  int64_t digits() {
    int64_t value = 0;
    size_t count = 0;
    for (int c = peek(); c >= '0' && c <= '9'; c = peek()) {
      if (++count > 9) bad("a number too long for an image");
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return count == 0 ? -1 : value;
  }

  int64_t header_number(const char* what) {
    skip_space_and_comments();
    const int64_t value = digits();
    if (value < 0) bad(std::string("no ") + what + " in the header");
    return value;
  }

  int64_t text_sample() {
    skip_space_and_comments();
    const int64_t value = digits();
    if (value < 0) bad(peek() < 0 ? kCut : "a sample that is no number");
    return value;
  }

  SourceBytes source_;
  std::string name_;
  Layout layout_;
  size_t pos_ = 0;
  int next_row_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> open_pnm(SourceBytes source, const std::string& name) {
  auto reader = std::make_unique<PnmReader>(std::move(source), name);
  reader->open();
  return reader;
}

}  // namespace pixchain
