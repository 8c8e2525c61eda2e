// TIFF through libtiff: one page of 8 or 16-bit grey (min-is-black or
// min-is-white) or RGB, with or without extra samples (alpha, dropped),
// samples side by side or in planes, in strips or in tiles, in any
// compression libtiff decodes. Anything else is refused by name.
//
// libtiff reads through callbacks over the file's bytes; its messages come
// to this reader (not to the process's handlers), and its allocations are
// bounded. The image is read a band at a time: a strip, or a row of tiles
// (of every plane, when the samples lie in planes). What is allocated is
// bounded by the image: tiles far larger than it are refused, and the data
// the strips or tiles must hold is checked against the file's size (its
// own size when stored uncompressed) before anything is allocated.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/fatal.hpp"
#include "codec/source_bytes.hpp"

namespace pixchain {

namespace {

// A TIFF's compression (LZW, Deflate) expands its data at most about this
// many times: a header that asks for more lies about its size.
constexpr uint64_t kMaxInflation = 4100;
constexpr tmsize_t kMaxAllocation = tmsize_t{1} << 30;
// Writers tile small images in tiles of their usual size; a tile side is a
// multiple of 16.
constexpr uint32_t kUsualTileSide = 256;

uint64_t round_up(uint64_t n, uint64_t step) { return (n + step - 1) / step * step; }

class TiffReader final : public ImageReader {
 public:
  TiffReader(SourceBytes source, const std::string& name, uint64_t memory) : source_(std::move(source)), name_(name), memory_(memory) {}
  ~TiffReader() override {
    if (tiff_) TIFFClose(tiff_);
  }
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  // "m": libtiff maps nothing itself; it reads through the callbacks.
  void open_client() {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffReader::on_error, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffReader::on_warning, this);
    tiff_ = TIFFClientOpenExt(name_.c_str(), "rm", this, read_bytes, write_bytes, seek_bytes, close_bytes, size_bytes, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (!tiff_) refuse();
  }

  // The pieces libtiff decodes at once: tiles, or strips of whole rows.
  void find_pieces(uint32_t width, uint32_t height) {
    if (TIFFIsTiled(tiff_)) {
      uint32_t tile_width = 0, tile_height = 0;
      if (!TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tile_width) || !TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tile_height)) refuse("tiles of no size");
      if (tile_width > std::max<uint64_t>(round_up(width, 16), kUsualTileSide) ||
          tile_height > std::max<uint64_t>(round_up(height, 16), kUsualTileSide))
        refuse("tiles of " + std::to_string(tile_width) + " x " + std::to_string(tile_height) + " pixels, larger than the image");
      tiled_ = true;
      piece_width_ = tile_width;
      band_height_ = tile_height;
      piece_bytes_ = TIFFTileSize64(tiff_);
    } else {
      uint32_t rows_per_strip = height;
      TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
      piece_width_ = width;
      band_height_ = std::min(rows_per_strip, height);
      piece_bytes_ = TIFFStripSize64(tiff_);
    }
    if (piece_width_ == 0 || band_height_ == 0 || piece_width_ > kMaxImageSide || band_height_ > kMaxImageSide || piece_bytes_ == 0)
      refuse("strips or tiles of no size");
  }

  void open() {
    open_client();
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
    if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height)) refuse("no image size");
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric)) refuse("no photometric interpretation");
    if (bits != 8 && bits != 16) refuse(std::to_string(bits) + "-bit samples (8 or 16 are read)");
    if (format != SAMPLEFORMAT_UINT) refuse("samples that are no unsigned integers");
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
      // JPEG in TIFF: libtiff gives it as RGB.
      TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric = PHOTOMETRIC_RGB;
    }
    if (!grey && photometric != PHOTOMETRIC_RGB) refuse("a photometric interpretation other than grey or RGB");
    const int channels = grey ? 1 : 3;
    if (samples < channels) refuse("fewer samples a pixel than its colours");
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) refuse("image size out of range");
    if (TIFFNumberOfDirectories(tiff_) > 1) refuse("more than one page (one page is read)");
    find_pieces(width, height);
    // What the strips or tiles hold once decoded (tiles past the image's
    // edges included), against what the file can hold.
    const uint64_t raw = tiled_ ? uint64_t{TIFFNumberOfTiles(tiff_)} * piece_bytes_ : uint64_t{width} * height * samples * (bits / 8);
    const uint64_t least = compression == COMPRESSION_NONE ? raw : raw <= 4096 ? 0 : (raw - 4096 + kMaxInflation - 1) / kMaxInflation;
    if (!source_.size() && least > memory_) refuse(kPipeBeyondMemory);
    if (!source_.holds(least))
      refuse(compression == COMPRESSION_NONE ? "image larger than its uncompressed data can hold" : "image larger than its compressed data can hold");

    info_.width = static_cast<int>(width);
    info_.height = static_cast<int>(height);
    info_.channels = channels;
    info_.depth = bits;
    info_.max_value = bits == 16 ? 65535.0f : 255.0f;
    samples_ = samples;
    planar_ = planar == PLANARCONFIG_SEPARATE;
    white_is_zero_ = photometric == PHOTOMETRIC_MINISWHITE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tiff_, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) orientation_ = orientation;
    const uint64_t band = uint64_t{band_height_} * width * samples * (bits / 8);
    check_room(piece_bytes_ + band, name_, info_.width, info_.height, memory_);
    piece_.resize(static_cast<size_t>(piece_bytes_));
    band_.resize(static_cast<size_t>(band));
  }

  void read_row(uint8_t* out) override {
    if (next_row_ >= info_.height) bad("no row beyond the last");
    const int y = next_row_++;
    if (y % static_cast<int>(band_height_) == 0) read_band(static_cast<uint32_t>(y));
    // The row's samples side by side, samples_ a pixel.
    const uint8_t* pixels = band_.data() + static_cast<size_t>(y % static_cast<int>(band_height_)) * static_cast<size_t>(info_.width) * samples_ *
                                               info_.sample_bytes();
    const size_t sample = info_.sample_bytes(), keep = static_cast<size_t>(info_.channels) * sample;
    for (int x = 0; x < info_.width; ++x)
      std::memcpy(out + keep * static_cast<size_t>(x), pixels + static_cast<size_t>(samples_) * sample * static_cast<size_t>(x), keep);
    if (white_is_zero_) {
      const size_t n = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.channels);
      if (info_.depth == 16) {
        for (size_t i = 0; i < n; ++i) {
          uint16_t v;
          std::memcpy(&v, out + 2 * i, 2);
          v = static_cast<uint16_t>(65535 - v);
          std::memcpy(out + 2 * i, &v, 2);
        }
      } else {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(255 - out[i]);
      }
    }
    if (source_.size()) source_.release_before(furthest_);  // a stream: libtiff may seek back
  }

  void finish() override {
    if (source_.shrunk()) bad("input file shrank while it was read");
  }

 private:
  static constexpr const char* kPipeBeyondMemory = "on a pipe, larger than the memory at hand";

  [[noreturn]] void bad(const std::string& what) const { bad_image(name_, what); }
  [[noreturn]] void refuse(const std::string& what = "") const {
    bad("not a readable TIFF image (" + (what.empty() ? (message_.empty() ? std::string("unreadable") : message_) : what) + ")");
  }

  // Sample `s` of a plane's row into the pixels of `band`, samples_ a pixel.
  void interleave(const uint8_t* plane, uint16_t s, uint8_t* band, int count) const {
    const size_t sample = info_.sample_bytes();
    for (int x = 0; x < count; ++x)
      std::memcpy(band + (static_cast<size_t>(x) * samples_ + s) * sample, plane + static_cast<size_t>(x) * sample, sample);
  }

  // The strip, or the tiles, that hold rows y .. y + band height, of every
  // plane, into band_.
  void read_band(uint32_t y) {
    const size_t sample = info_.sample_bytes();
    const size_t pixel = planar_ ? sample : sample * samples_;
    const int rows = std::min(static_cast<int>(band_height_), info_.height - static_cast<int>(y));
    const uint16_t planes = planar_ ? samples_ : uint16_t{1};
    for (uint32_t x0 = 0; x0 < static_cast<uint32_t>(info_.width); x0 += piece_width_) {
      const int columns = std::min(static_cast<int>(piece_width_), info_.width - static_cast<int>(x0));
      for (uint16_t s = 0; s < planes; ++s) {
        const tmsize_t got = tiled_ ? TIFFReadTile(tiff_, piece_.data(), x0, y, 0, s)
                                    : TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, y, s), piece_.data(), static_cast<tmsize_t>(piece_.size()));
        // A strip may end early (the last one); what it holds must be whole rows.
        if (got < 0 || static_cast<uint64_t>(got) < static_cast<uint64_t>(rows - 1) * piece_width_ * pixel + static_cast<uint64_t>(columns) * pixel)
          refuse();
        for (int r = 0; r < rows; ++r) {
          const uint8_t* from = piece_.data() + static_cast<size_t>(r) * piece_width_ * pixel;
          uint8_t* to = band_.data() + (static_cast<size_t>(r) * static_cast<size_t>(info_.width) + x0) * samples_ * sample;
          if (planar_) interleave(from, s, to, columns);
          else std::memcpy(to, from, static_cast<size_t>(columns) * pixel);
        }
      }
    }
  }

  static int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* self = static_cast<TiffReader*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (self->message_.empty()) self->message_ = text;
    return 1;
  }
  static int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  // libtiff seeks where it likes: a stream is held from its start, as far
  // as libtiff has read, and no further than the memory at hand.
  static tmsize_t read_bytes(thandle_t user, void* destination, tmsize_t size) {
    auto* self = static_cast<TiffReader*>(user);
    if (size < 0) return 0;
    if (!self->source_.size() && self->pos_ + static_cast<size_t>(size) > self->memory_) {
      self->message_ = kPipeBeyondMemory;
      return 0;
    }
    const std::string_view at = self->source_.from(self->pos_, static_cast<size_t>(size));
    const size_t n = std::min(static_cast<size_t>(size), at.size());
    if (n > 0) std::memcpy(destination, at.data(), n);
    self->pos_ += n;
    self->furthest_ = std::max(self->furthest_, self->pos_);
    return static_cast<tmsize_t>(n);
  }
  static tmsize_t write_bytes(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t seek_bytes(thandle_t user, toff_t offset, int whence) {
    auto* self = static_cast<TiffReader*>(user);
    uint64_t base = whence == SEEK_CUR ? self->pos_ : whence == SEEK_END ? size_bytes(user) : 0;
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    self->pos_ = static_cast<size_t>(std::min<uint64_t>(base + offset, SIZE_MAX));
    return self->pos_;
  }
  static int close_bytes(thandle_t) { return 0; }
  // A stream's size is not known before its end: as large as libtiff may
  // hold, so that its checks against the size refuse nothing.
  static toff_t size_bytes(thandle_t user) {
    auto* self = static_cast<TiffReader*>(user);
    return self->source_.size().value_or(self->memory_);
  }

  SourceBytes source_;
  std::string name_;
  uint64_t memory_;
  std::string message_;  // libtiff's first error
  TIFF* tiff_ = nullptr;
  size_t pos_ = 0, furthest_ = 0;
  uint16_t samples_ = 1;
  bool planar_ = false, white_is_zero_ = false, tiled_ = false;
  uint32_t piece_width_ = 0, band_height_ = 0;  // of a tile, or of a strip (the image's width)
  uint64_t piece_bytes_ = 0;
  int next_row_ = 0;
  Pixels<uint8_t> piece_, band_;
};

}  // namespace

std::unique_ptr<ImageReader> open_tiff(SourceBytes source, const std::string& name, uint64_t memory) {
  auto reader = std::make_unique<TiffReader>(std::move(source), name, memory);
  reader->open();
  return reader;
}

}  // namespace pixchain
