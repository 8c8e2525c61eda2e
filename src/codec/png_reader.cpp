// PNG through libspng: every colour type and depth of the standard,
// interlaced or not.
//
// Rows are decoded as they are asked for; an interlaced image, whose rows
// come in seven passes, is decoded whole into its own format first. The
// limits are on what the image needs: its size against what its compressed
// data can expand to, checked before anything is decoded. Text, profiles and
// other chunks beside the image are passed over unread, so that a large one
// (an XMP packet, an ICC profile) neither refuses the image nor costs memory.
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "io/fatal.hpp"
#include "codec/source_bytes.hpp"

namespace pixchain {

namespace {

// Deflate expands at most about 1032 times: a PNG whose image would need
// more than this many bytes per byte of the file lies about its size.
constexpr uint64_t kMaxInflation = 1100;
// What the chunks the decoder keeps (the palette) may hold in memory.
constexpr size_t kChunkCache = size_t{1} << 20;

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

class PngReader final : public ImageReader {
 public:
  PngReader(SourceBytes source, const std::string& name, uint64_t memory)
      : source_(std::move(source)), name_(name), memory_(memory), ctx_(spng_ctx_new(0), spng_ctx_free) {}

  void open() {
    if (!ctx_) throw std::bad_alloc();
    const std::optional<uint64_t> size = source_.size();
    check(spng_set_image_limits(ctx_.get(), static_cast<uint32_t>(kMaxImageSide), static_cast<uint32_t>(kMaxImageSide)));
    // No chunk is longer than the file (nor than PNG allows); the decoder
    // wants its cache at least as large as one chunk. It holds none of the
    // image's data chunks, whatever their length.
    const size_t longest_chunk = static_cast<size_t>(std::clamp<uint64_t>(size.value_or(UINT64_MAX), 64, (uint64_t{1} << 31) - 1));
    check(spng_set_chunk_limits(ctx_.get(), longest_chunk, longest_chunk + kChunkCache));
    check(spng_set_png_stream(ctx_.get(), &PngReader::read_bytes, this));
    spng_ihdr header{};
    check(spng_get_ihdr(ctx_.get(), &header));
    choose_format(header);
    const uint64_t channels = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA   ? 4
                              : header.color_type == SPNG_COLOR_TYPE_TRUECOLOR       ? 3
                              : header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                     : 1;
    // The size its compressed data must expand to.
    const uint64_t raw = (uint64_t{header.width} * channels * header.bit_depth + 7) / 8 * uint64_t{header.height};
    // The map first: a stream holds what the second check reads ahead.
    check_room(uint64_t{header.width} * header.height, name_, info_.width, info_.height, memory_);
    if (!source_.can_hold(raw, kMaxInflation)) bad("image larger than its compressed data can hold");

    size_t image_size = 0;
    check(spng_decoded_image_size(ctx_.get(), format_, &image_size));
    decoded_row_ = image_size / header.height;
    if (header.interlace_method != 0) {
      // The passes fill rows all over the image: it is decoded whole, in
      // its own format, and the rows served from there.
      check_room(image_size, name_, info_.width, info_.height, memory_);
      whole_.resize(image_size);
      check(spng_decode_image(ctx_.get(), whole_.data(), whole_.size(), format_, 0));
      decoded_ = true;
    } else {
      check(spng_decode_image(ctx_.get(), nullptr, 0, format_, SPNG_DECODE_PROGRESSIVE));
      row_.resize(decoded_row_);
    }
  }

  void read_row(uint8_t* out) override {
    if (next_row_ >= info_.height) bad("no row beyond the last");
    const uint8_t* decoded;
    if (whole_.empty()) {
      const int status = spng_decode_row(ctx_.get(), row_.data(), row_.size());
      if (status == SPNG_EOI && next_row_ + 1 == info_.height) decoded_ = true;
      else check(status);
      decoded = row_.data();
    } else {
      decoded = whole_.data() + static_cast<size_t>(next_row_) * decoded_row_;
    }
    ++next_row_;
    if (stride_ == info_.channels * static_cast<int>(info_.sample_bytes())) {
      std::memcpy(out, decoded, info_.row_bytes());
      return;
    }
    // Alpha dropped: the first channels of each pixel.
    const size_t keep = static_cast<size_t>(info_.channels) * info_.sample_bytes();
    for (int x = 0; x < info_.width; ++x)
      std::memcpy(out + keep * static_cast<size_t>(x), decoded + static_cast<size_t>(stride_) * static_cast<size_t>(x), keep);
  }

  void finish() override {
    // The chunks after the image, to its end: a file cut there is cut too.
    if (decoded_) check(spng_decode_chunks(ctx_.get()));
    if (source_.shrunk()) bad("input file shrank while it was read");
  }

 private:
  [[noreturn]] void bad(const std::string& what) const { bad_image(name_, what); }

  void check(int status) const {
    if (status != 0) bad(std::string("not a readable PNG image (") + spng_strerror(status) + ")");
  }

  // The decoder's output, its bytes a pixel, and what a row keeps of it.
  void choose_format(const spng_ihdr& header) {
    const bool wide = header.bit_depth == 16;
    info_.width = static_cast<int>(header.width);
    info_.height = static_cast<int>(header.height);
    info_.depth = wide ? 16 : 8;
    info_.max_value = wide ? 65535.0f : 255.0f;
    const int sample = wide ? 2 : 1;
    switch (header.color_type) {
      case SPNG_COLOR_TYPE_GRAYSCALE:
        format_ = wide ? SPNG_FMT_PNG : SPNG_FMT_G8;  // 1, 2 and 4 bits scaled to 8
        info_.channels = 1, stride_ = sample;
        break;
      case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        format_ = SPNG_FMT_PNG;
        info_.channels = 1, stride_ = 2 * sample;
        break;
      case SPNG_COLOR_TYPE_TRUECOLOR:
        format_ = SPNG_FMT_PNG;
        info_.channels = 3, stride_ = 3 * sample;
        break;
      case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        format_ = SPNG_FMT_PNG;
        info_.channels = 3, stride_ = 4 * sample;
        break;
      default:  // a palette
        format_ = SPNG_FMT_RGB8;
        info_.channels = 3, stride_ = 3;
        info_.depth = 8, info_.max_value = 255.0f;
        break;
    }
  }

  // The stream over the file's bytes, without the chunks beside the image
  // (the ancillary ones: text, profiles, EXIF, ...), which a grey level
  // never needs and which may be many times the image's size; each part of
  // the file is let go once read.
  static int read_bytes(spng_ctx*, void* user, void* destination, size_t length) {
    auto* self = static_cast<PngReader*>(user);
    auto* out = static_cast<char*>(destination);
    while (length > 0) {
      if (self->chunk_left_ == 0) self->next_chunk();
      const std::string_view at = self->source_.from(self->pos_, std::min(length, self->chunk_left_));
      const size_t n = std::min({length, self->chunk_left_, at.size()});
      if (n == 0) return SPNG_IO_EOF;
      std::memcpy(out, at.data(), n);
      out += n, length -= n;
      self->pos_ += n, self->chunk_left_ -= n;
    }
    self->source_.release_before(self->pos_);
    return 0;
  }

  // Passes over the ancillary chunks at pos_ and takes the next one, or the
  // signature, as what the decoder reads next.
  void next_chunk() {
    if (pos_ == 0) {
      chunk_left_ = 8;
      return;
    }
    for (;;) {
      const std::string_view at = source_.from(pos_, 8);
      if (at.size() < 8) {
        chunk_left_ = at.size();  // a cut header: the decoder finds it cut
        return;
      }
      const auto* head = reinterpret_cast<const unsigned char*>(at.data());
      const uint64_t length = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
      const uint64_t whole = length + 12;  // length, type, data, CRC
      const std::optional<uint64_t> size = source_.size();
      if ((head[4] & 0x20) == 0 || (size && whole > *size - pos_)) {
        chunk_left_ = static_cast<size_t>(size ? std::min<uint64_t>(whole, *size - pos_) : whole);
        return;
      }
      // Over it a piece at a time: a stream holds no more than a piece.
      for (uint64_t left = whole; left > 0;) {
        const size_t n = std::min(source_.from(pos_, kSkipPiece).size(), static_cast<size_t>(std::min<uint64_t>(left, kSkipPiece)));
        if (n == 0) {
          chunk_left_ = 0;  // the stream ends within it: the decoder finds the end
          return;
        }
        pos_ += n, left -= n;
        source_.release_before(pos_);
      }
    }
  }

  static constexpr size_t kSkipPiece = size_t{1} << 16;

  SourceBytes source_;
  std::string name_;
  uint64_t memory_;
  Context ctx_;
  size_t pos_ = 0;
  size_t chunk_left_ = 0;  // of the chunk (or signature) being read
  int format_ = SPNG_FMT_PNG;
  int stride_ = 1;  // bytes of a decoded pixel
  size_t decoded_row_ = 0;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> whole_;  // an interlaced image
  int next_row_ = 0;
  bool decoded_ = false;  // every row is out
};

}  // namespace

std::unique_ptr<ImageReader> open_png(SourceBytes source, const std::string& name, uint64_t memory) {
  auto reader = std::make_unique<PngReader>(std::move(source), name, memory);
  reader->open();
  return reader;
}

}  // namespace pixchain
