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
#include "image/pgm.hpp"
#include "picture/source_bytes.hpp"

namespace pixchain {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct Layout {
  int width = 0, height = 0, channels = 1, max_value = 255;
  bool text = false;
  size_t raster = 0;  // offset of the first sample
};

// The layout pixchain's reader finds, when it takes the file.
std::optional<Layout> pixchain_layout(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!stream) return std::nullopt;
  try {
    const PgmInput input = read_pgm_header(stream, "");
    const long raster = std::ftell(input.file.stream());
    if (input.width < 1 || input.height < 1 || raster < 0) return std::nullopt;
    const uint64_t count = static_cast<uint64_t>(input.width) * static_cast<uint64_t>(input.height);
    if (bytes.size() - static_cast<size_t>(raster) != count) return std::nullopt;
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
  PnmReader(SourceBytes source, const std::string& name) : source_(std::move(source)), bytes_(source_.bytes()), name_(name) {}

  void open() {
    const char kind = bytes_[1];
    std::optional<Layout> layout;
    if (kind == '5') layout = pixchain_layout(bytes_);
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
      const auto* raw = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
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
      source_.release_before(pos_);
    }
    ++next_row_;
  }

  void finish() override {
    if (source_.shrunk()) bad("input file shrank while it was read");
  }

 private:
  [[noreturn]] void bad(const std::string& what) const { bad_image(name_, what); }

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
    if (pos_ >= bytes_.size() || !is_space(bytes_[pos_])) bad("no white space after the header");
    ++pos_;
    const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(h.channels);
    const uint64_t sample_bytes = max_value > 255 ? 2 : 1;
    const uint64_t left = bytes_.size() - pos_;
    // A text sample takes at least a digit and a separator (the last none).
    if (h.text ? samples > (left + 1) / 2 : samples * sample_bytes > left) bad("file cut short: fewer samples than the header promises");
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.max_value = static_cast<int>(max_value);
    h.raster = pos_;
    return h;
  }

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
      if (++count > 9) bad("a number too long for an image");
      value = value * 10 + (bytes_[pos_++] - '0');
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
    if (value < 0) bad(pos_ >= bytes_.size() ? "file cut short: fewer samples than the header promises" : "a sample that is no number");
    return value;
  }

  SourceBytes source_;
  std::string_view bytes_;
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
