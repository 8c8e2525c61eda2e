#include "job/overlay.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/parallel.hpp"
#include "chain/bitmap.hpp"
#include "io/fatal.hpp"
#include "io/sink_room.hpp"
#include "codec/pgm.hpp"
#include "codec/run_deflate.hpp"

namespace pixchain {

namespace {

// Four pixels a byte, the first in the top bits: the code of each of four
// flags (bit i for pixel i), and the mask of each of four codes that are kKept.
struct Quads {
  uint8_t other_edges[16];
  uint32_t kept_masks[256];
  constexpr Quads() : other_edges{}, kept_masks{} {
    for (unsigned flags = 0; flags < 16; ++flags)
      for (unsigned i = 0; i < 4; ++i)
        if (flags >> i & 1) other_edges[flags] = static_cast<uint8_t>(other_edges[flags] | kOtherEdge << (6 - 2 * i));
    for (unsigned codes = 0; codes < 256; ++codes)
      for (unsigned i = 0; i < 4; ++i)
        if ((codes >> (6 - 2 * i) & 3) == kKept) kept_masks[codes] |= 0xffu << (8 * i);
  }
};
constexpr Quads kQuads;

}  // namespace

LabelPlane label_overlay(const Threshold& job, const EdgeMapView& map, int threads) {
  LabelPlane plane;
  plane.width = std::max(map.width, 0);
  plane.height = plane.width > 0 ? std::max(map.height, 0) : 0;
  plane.row_bytes = (static_cast<size_t>(plane.width) + 3) / 4;
  // Left unset here: each band clears its own rows, so that the plane's
  // fresh pages are touched on every thread.
  plane.bytes.resize(plane.row_bytes * static_cast<size_t>(plane.height));
  // Each band of rows is labelled by one task, the chains' points included
  // (each task labels the points in its rows: four pixels share a byte, so
  // no two tasks may write one). A task reads only the chains that reach
  // its rows, told by each chain's first and last row.
  const int bands = threads > 1 ? std::min(4 * threads, std::max(plane.height, 1)) : 1;
  const Chains& chains = job.chains;
  struct RowSpan {
    int32_t first, last;
  };
  std::vector<RowSpan> spans(bands > 1 ? chains.size() : 0);
  run_parallel(threads, bands > 1 ? bands : 0, [&](int part) {
    for (size_t c = chains.size() * part / bands, end = chains.size() * (part + 1) / bands; c < end; ++c) {
      RowSpan span{INT32_MAX, INT32_MIN};
      for (const Point& point : chains.points_of(c)) span = {std::min(span.first, point.row), std::max(span.last, point.row)};
      spans[c] = span;
    }
  });
  run_parallel(threads, bands, [&](int band) {
    const int first = static_cast<int>(int64_t{plane.height} * band / bands);
    const int end = static_cast<int>(int64_t{plane.height} * (band + 1) / bands);
    for (int y = first; y < end; ++y) {
      const uint8_t* from = map.data + y * map.stride;
      uint8_t* to = plane.bytes.data() + static_cast<size_t>(y) * plane.row_bytes;
      std::memset(to, 0, plane.row_bytes);
      int x = 0;
      for (; x + 64 <= plane.width; x += 64) {
        const uint64_t set = set_bits_64(from + x);  // bit i for pixel x + i
        if (set == 0) continue;
        for (int quad = 0; quad < 16; ++quad) to[x / 4 + quad] = kQuads.other_edges[set >> (4 * quad) & 15];
      }
      for (; x < plane.width; ++x)
        if (from[x] != 0) to[x / 4] = static_cast<uint8_t>(to[x / 4] | kOtherEdge << (6 - 2 * (x % 4)));
    }
    for (size_t c = 0; c < chains.size(); ++c) {
      if (!spans.empty() && (spans[c].last < first || spans[c].first >= end)) continue;
      const unsigned label = job.kept[c] ? kKept : kDropped;
      for (const Point& point : chains.points_of(c)) {
        if (point.row < first || point.row >= end) continue;
        uint8_t& byte = plane.bytes[static_cast<size_t>(point.row) * plane.row_bytes + static_cast<size_t>(point.x / 4)];
        const int shift = 6 - 2 * (point.x % 4);
        byte = static_cast<uint8_t>((byte & ~(3u << shift)) | label << shift);
      }
    }
  });
  return plane;
}

void write_kept_pgm(const LabelPlane& labels, const EdgeMapView& map, ByteSink& out) {
  write_pgm_header(out, labels.width, labels.height);
  constexpr int kPiece = 1 << 15;  // within the sink's buffer, whatever the width
  for (int y = 0; y < labels.height; ++y) {
    const uint8_t* from = map.data + y * map.stride;
    const uint8_t* packed = labels.bytes.data() + static_cast<size_t>(y) * labels.row_bytes;
    for (int begin = 0; begin < labels.width; begin += kPiece) {
      const int end = std::min(labels.width, begin + kPiece);
      char* piece = detail::SinkRoom::room(out, static_cast<size_t>(end - begin));
      int x = begin;
      for (; x + 4 <= end; x += 4) {
        uint32_t values;
        std::memcpy(&values, from + x, sizeof values);
        values &= kQuads.kept_masks[packed[x / 4]];
        std::memcpy(piece + (x - begin), &values, sizeof values);
      }
      for (; x < end; ++x) piece[x - begin] = static_cast<char>((packed[x / 4] >> (6 - 2 * (x % 4)) & 3) == kKept ? from[x] : 0);
      detail::SinkRoom::advance(out, static_cast<size_t>(end - begin));
    }
  }
}

namespace {

// A row of labels as 64-bit words, 32 pixels each, the first in the top
// bits: as the plane packs them, so that a word's labels are handled at once.
constexpr uint64_t kLowBits = 0x5555555555555555u;

// The larger label of each pair (kept over dropped over other edges over
// background: the labels' order).
uint64_t larger_labels(uint64_t a, uint64_t b) {
  const uint64_t a_high = a >> 1 & kLowBits, b_high = b >> 1 & kLowBits;
  const uint64_t low = ((a & (a_high | ~b_high)) | (b & (b_high | ~a_high))) & kLowBits;
  return ((a | b) & ~kLowBits) | low;
}

uint64_t without_dropped(uint64_t word) {
  static_assert(kDropped == 2);
  const uint64_t dropped = word >> 1 & ~word & kLowBits;
  return word & ~(dropped * 3);
}

// out[j] = the larger labels of a[j] and of `in` moved by `by` pixels
// (pixel i of the moved word j is pixel 32 j + i + by of `in`), for j <
// count; `in` has at least |by| / 32 + 1 words of background before it and
// after its count.
void larger_of_moved(const uint64_t* a, const uint64_t* in, int64_t by, uint64_t* out, size_t count) {
  const int64_t words = by >= 0 ? by / 32 : -((31 - by) / 32);
  const int shift = static_cast<int>(by - words * 32);
  const uint64_t* from = in + words;
  if (shift == 0) {
    for (size_t j = 0; j < count; ++j) out[j] = larger_labels(a[j], from[j]);
    return;
  }
  for (size_t j = 0; j < count; ++j) out[j] = larger_labels(a[j], from[j] << (2 * shift) | from[j + 1] >> (64 - 2 * shift));
}

uint64_t big_endian_word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Passes of a window maximum, each doubling the window (a sparse table):
// after them, `values(t)` holds the largest of [t, t + reach) for the
// largest power of two `reach` <= width; returned.
template <class Pass>
int doubling_passes(int width, Pass&& pass) {
  int reach = 1;
  for (; 2 * reach <= width; reach *= 2) pass(reach);
  return reach;
}

constexpr int kDrawBand = 128;  // rows drawn at once: their scratch stays small

}  // namespace

int default_curve_width(int width, int height) {
  const int64_t longer = std::max<int64_t>({width, height, 0});
  return static_cast<int>(std::max<int64_t>(1, (longer + 500) / 1000));
}

void draw_rows(const LabelPlane& labels, const DrawOptions& options, int first_row, int end_row, uint8_t* to, size_t stride) {
  const int width = std::max(options.width, 1);
  const int before = (width - 1) / 2;  // a pixel's square reaches this far up and left
  const size_t words = (labels.row_bytes + 7) / 8, whole_words = labels.row_bytes / 8;
  const int last_bits = 2 * (labels.width % 32);
  const uint64_t last_mask = last_bits == 0 ? ~uint64_t{0} : ~(~uint64_t{0} >> last_bits);
  // A row moved right by `before` (the pixels it spreads to on the left
  // held too), with room for the squares past its end, and background
  // around it for the moves.
  const size_t room = words + static_cast<size_t>(width + 31) / 32, pad = static_cast<size_t>(width) / 32 + 2;
  std::vector<uint64_t> rows, read(pad + room + pad), row(read.size()), next(read.size());
  for (int first = first_row; first < end_row; first += kDrawBand) {
    const int end = std::min(end_row, first + kDrawBand);
    // Rows first - before .. end - before + width - 2, each widened along
    // itself; then the window down the rows.
    const int count = end - first + width - 1;
    rows.assign(static_cast<size_t>(count) * words, 0);
    const auto row_at = [&](int t) { return rows.data() + static_cast<size_t>(t) * words; };
    for (int t = 0; t < count; ++t) {
      const int y = first - before + t;
      if (y < 0 || y >= labels.height) continue;
      const uint8_t* from = labels.bytes.data() + static_cast<size_t>(y) * labels.row_bytes;
      uint64_t any = 0;
      for (size_t j = 0; j < words; ++j) {
        uint64_t word = 0;
        if (j < whole_words) {
          word = big_endian_word(from + 8 * j);
        } else {
          for (size_t b = 8 * j; b < 8 * j + 8; ++b) word = word << 8 | (b < labels.row_bytes ? from[b] : 0);
        }
        word = options.kept_only ? without_dropped(word) : word;
        read[pad + j] = word;
        any |= word;
      }
      if (any == 0) continue;  // stays background
      std::fill(row.begin() + static_cast<ptrdiff_t>(pad), row.begin() + static_cast<ptrdiff_t>(pad + room), uint64_t{0});
      larger_of_moved(row.data() + pad, read.data() + pad, -before, row.data() + pad, room);
      const int reach = doubling_passes(width, [&](int k) {
        larger_of_moved(row.data() + pad, row.data() + pad, k, next.data() + pad, room);
        std::swap(row, next);
      });
      uint64_t* widened = row_at(t);
      if (width == reach) std::copy_n(row.data() + pad, words, widened);
      else larger_of_moved(row.data() + pad, row.data() + pad, width - reach, widened, words);
      if (words > 0) widened[words - 1] &= last_mask;
    }
    const int reach = doubling_passes(width, [&](int k) {
      for (int t = 0; t + k < count; ++t) {
        uint64_t* at = row_at(t);
        const uint64_t* below = row_at(t + k);
        for (size_t j = 0; j < words; ++j) at[j] = larger_labels(at[j], below[j]);
      }
    });
    for (int y = first; y < end; ++y) {
      const uint64_t *top = row_at(y - first), *bottom = row_at(y - first + width - reach);
      uint8_t* out = to + static_cast<size_t>(y - first_row) * stride;
      for (size_t j = 0; j < words; ++j) {
        const uint64_t word = larger_labels(top[j], bottom[j]);
        if (j < whole_words) {
          const uint64_t bytes = std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
          std::memcpy(out + 8 * j, &bytes, sizeof bytes);
        } else {
          for (size_t b = 0; 8 * j + b < labels.row_bytes; ++b) out[8 * j + b] = static_cast<uint8_t>(word >> (56 - 8 * b));
        }
      }
    }
  }
}

void IndexedRows::copy_rows(int first, int end, uint8_t* to, size_t stride) const {
  if (make_rows) return make_rows(first, end, to, stride);
  for (int y = first; y < end; ++y) std::memcpy(to + static_cast<size_t>(y - first) * stride, bytes + static_cast<size_t>(y) * row_bytes, row_bytes);
}

namespace {

// The PNG container, written here so that the image data can be deflated in
// strips at once. A strip is a fixed number of rows, whatever the thread
// count, and ends on a byte boundary, so that the strips joined are one
// deflate stream and the file is the same for every thread count.
constexpr size_t kStripBytes = size_t{1} << 20;

void put_be32(std::string& to, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  to.append(bytes, 4);
}

void write_chunk(ByteSink& out, const char* type, std::string_view data) {
  std::string head;
  put_be32(head, static_cast<uint32_t>(data.size()));
  head.append(type, 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib answers 0 for no buffer, whatever the crc so far: IEND has no data.
  if (!data.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  std::string tail;
  put_be32(tail, static_cast<uint32_t>(crc));
  out.write(head);
  out.write(data);
  out.write(tail);
}

// The scanlines of rows [first, end): a filter byte 0, then the row.
OverlayPng::Strip deflate_strip(const IndexedRows& labels, int first, int end, bool last) {
  std::vector<uint8_t> scanlines(static_cast<size_t>(end - first) * (labels.row_bytes + 1));
  for (int y = first; y < end; ++y) scanlines[static_cast<size_t>(y - first) * (labels.row_bytes + 1)] = 0;
  if (end > first) labels.copy_rows(first, end, scanlines.data() + 1, labels.row_bytes + 1);
  OverlayPng::Strip strip;
  strip.adler = adler32_z(1, scanlines.data(), scanlines.size());
  strip.raw_size = scanlines.size();
  deflate_runs(scanlines, last, strip.deflated);
  return strip;
}

}  // namespace

IndexedRows IndexedRows::of(const LabelPlane& labels, const DrawOptions& drawing) {
  static_assert(kBackground == 0 && kOtherEdge == 1 && kDropped == 2 && kKept == 3);
  IndexedRows rows{labels.width, labels.height, 2, labels.row_bytes, labels.bytes.data(),
      {{255, 255, 255}, {170, 170, 170}, {230, 159, 0}, {0, 114, 178}}, {}};
  if (!drawing.plain())
    rows.make_rows = [&labels, drawing](int first, int end, uint8_t* to, size_t stride) { draw_rows(labels, drawing, first, end, to, stride); };
  return rows;
}

PhotoOverlay photo_overlay(const LabelPlane& labels, const DrawOptions& drawing, const CharImage& lightness, int threads) {
  PhotoOverlay overlay;
  const size_t row_bytes = (static_cast<size_t>(labels.width) + 1) / 2;
  overlay.bytes.resize(row_bytes * static_cast<size_t>(labels.height));
  // Index k < 12 is a grey level of the photograph; 12, 13, 14 the labels.
  constexpr int kGreys = PhotoOverlay::kGreys;
  const uint8_t label_index[4] = {0, kGreys, kGreys + 1, kGreys + 2};
  // Ordered dithering (a 4 x 4 Bayer matrix): a lightness between two
  // levels is a fixed pattern of both, in the share of each, so that a
  // smooth sky shows no bands; the pattern repeats along a row every two
  // bytes, which costs the file little beside a run.
  constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int bands = std::max(1, std::min(4 * threads, labels.height));
  run_parallel(threads, labels.height > 0 ? bands : 0, [&](int band) {
    const int first = static_cast<int>(int64_t{labels.height} * band / bands), end = static_cast<int>(int64_t{labels.height} * (band + 1) / bands);
    std::vector<uint8_t> drawn(drawing.plain() ? 0 : static_cast<size_t>(end - first) * labels.row_bytes);
    if (!drawing.plain() && end > first) draw_rows(labels, drawing, first, end, drawn.data(), labels.row_bytes);
    for (int y = first; y < end; ++y) {
      const uint8_t* grey = lightness.row(y);
      const uint8_t* packed = drawing.plain() ? labels.bytes.data() + static_cast<size_t>(y) * labels.row_bytes
                                              : drawn.data() + static_cast<size_t>(y - first) * labels.row_bytes;
      uint8_t* to = overlay.bytes.data() + static_cast<size_t>(y) * row_bytes;
      for (int x = 0; x < labels.width; ++x) {
        const auto label = static_cast<OverlayLabel>(packed[x / 4] >> (6 - 2 * (x % 4)) & 3);
        const auto index = static_cast<uint8_t>(label == kBackground ? dithered_grey(grey[x], kBayer[y % 4][x % 4]) : label_index[label]);
        to[x / 2] = static_cast<uint8_t>(to[x / 2] | index << (x % 2 ? 0 : 4));
      }
    }
  });
  overlay.rows = {labels.width, labels.height, 4, row_bytes, overlay.bytes.data(), {}, {}};
  for (int k = 0; k < kGreys; ++k) {
    // Pale: from 150 for the darkest to 255 for the lightest.
    const auto v = static_cast<uint8_t>(150 + (105 * k) / (kGreys - 1));
    overlay.rows.palette.push_back({v, v, v});
  }
  overlay.rows.palette.push_back({60, 60, 60});
  overlay.rows.palette.push_back({230, 159, 0});
  overlay.rows.palette.push_back({0, 114, 178});
  return overlay;
}

OverlayPng::OverlayPng(const IndexedRows& image) : image_(image) {
  // A PNG image has at least one pixel: an empty one is a pixel of the first colour.
  if (image_.width <= 0 || image_.height <= 0) {
    image_.width = image_.height = 1;
    image_.row_bytes = 1;
    image_.bytes = &single_;
    image_.make_rows = nullptr;
  }
  rows_ = static_cast<int>(std::max<size_t>(1, kStripBytes / (image_.row_bytes + 1)));
  strips_.resize(static_cast<size_t>((image_.height + rows_ - 1) / rows_));
}

int OverlayPng::strip_count() const { return static_cast<int>(strips_.size()); }

void OverlayPng::deflate(int i) {
  const int first = i * rows_, end = std::min(image_.height, first + rows_);
  strips_[static_cast<size_t>(i)] = deflate_strip(image_, first, end, i + 1 == strip_count());
}

void OverlayPng::write(ByteSink& out) {
  out.write(std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::string header;
  put_be32(header, static_cast<uint32_t>(image_.width));
  put_be32(header, static_cast<uint32_t>(image_.height));
  header += static_cast<char>(image_.depth);
  header += std::string("\x03\x00\x00\x00", 4);  // indexed colour, deflate, no filters chosen, no interlace
  write_chunk(out, "IHDR", header);
  std::string palette;
  for (const auto& colour : image_.palette)
    for (uint8_t c : colour) palette += static_cast<char>(c);
  write_chunk(out, "PLTE", palette);
  uLong adler = 1;
  for (size_t i = 0; i < strips_.size(); ++i) {
    std::string data = i == 0 ? std::string("\x78\x01", 2) : std::string();
    data += strips_[i].deflated;
    adler = adler32_combine(adler, strips_[i].adler, static_cast<z_off_t>(strips_[i].raw_size));
    if (i + 1 == strips_.size()) put_be32(data, static_cast<uint32_t>(adler));
    write_chunk(out, "IDAT", data);
    strips_[i] = {};
  }
  write_chunk(out, "IEND", {});
}

void write_overlay_png(const LabelPlane& labels, ByteSink& out, int threads) {
  OverlayPng png(IndexedRows::of(labels));
  run_parallel(threads, png.strip_count(), [&](int i) { png.deflate(i); });
  png.write(out);
}

}  // namespace pixchain
