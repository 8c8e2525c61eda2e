/*
 * Turns a thresholding decision into pictures by way of a plane of two-bit labels. The plane is
 * filled in two passes, first every set pixel of the map and then the points of the chains over
 * them, so the order of the passes decides what a pixel ends up as. One writer uses the plane as a
 * mask over the map's own values and needs the same map again; the other hands the packed rows to
 * libspng as they are. Both stream into a ByteSink, and an exception from the sink reaches the
 * caller even through the PNG encoder.
 */
#include "thresh/overlay.hpp"

#include <spng.h>

#include <algorithm>
#include <exception>
#include <cstring>
#include <memory>

#include "chain/scan_row.hpp"
#include "image/fatal.hpp"
#include "image/pgm.hpp"

namespace pixchain {

namespace {

// Four pixels a byte, the first in the top bits: the code of each of four
// flags (bit i for pixel i), and the mask of each of four codes that are kKept.
struct Quads {
  // Flags 0b0010 (only pixel 1 set) give 1 << 4 = 0x10.
  uint8_t other_edges[16];
  uint32_t kept_masks[256];
  constexpr Quads() : other_edges{}, kept_masks{} {
    for (unsigned flags = 0; flags < 16; ++flags)
      for (unsigned i = 0; i < 4; ++i)
        if (flags >> i & 1) other_edges[flags] = static_cast<uint8_t>(other_edges[flags] | kOtherEdge << (6 - 2 * i));
    // The masks suit four pixels loaded as a little-endian word, pixel 0 in the low byte: codes
    // 0xC0 (pixel 0 kept) give 0x000000ff.
    for (unsigned codes = 0; codes < 256; ++codes)
      for (unsigned i = 0; i < 4; ++i)
        if ((codes >> (6 - 2 * i) & 3) == kKept) kept_masks[codes] |= 0xffu << (8 * i);
  }
};
constexpr Quads kQuads;

}  // namespace

LabelPlane label_overlay(const Threshold& job, const EdgeMapView& map) {
  LabelPlane plane;
  plane.width = std::max(map.width, 0);
  // Without columns there are no rows either, so an empty map of any shape skips the loops.
  plane.height = plane.width > 0 ? std::max(map.height, 0) : 0;
  plane.row_bytes = (static_cast<size_t>(plane.width) + 3) / 4;
  // The new bytes are zero, which is kBackground, so only set pixels need writing.
  plane.bytes.resize(plane.row_bytes * static_cast<size_t>(plane.height));
  for (int y = 0; y < plane.height; ++y) {
    const uint8_t* from = map.data + y * map.stride;
    uint8_t* to = plane.bytes.data() + static_cast<size_t>(y) * plane.row_bytes;
    int x = 0;
    for (; x + 8 <= plane.width; x += 8) {
      uint64_t word;
      std::memcpy(&word, from + x, sizeof word);
      if (word == 0) continue;
      const uint64_t set = nonzero_bytes(word) >> 7;  // bit 8i for pixel i
      const unsigned flags = static_cast<unsigned>((set * 0x0102040810204080ull) >> 56);  // bit i for pixel i
      // Plain assignment is enough: x is a multiple of 8, so these eight pixels own two whole
      // bytes. With pixels 0 and 5 set, flags is 33 and the bytes become 0x40 and 0x10.
      to[x / 4] = kQuads.other_edges[flags & 15];
      to[x / 4 + 1] = kQuads.other_edges[flags >> 4];
    }
    for (; x < plane.width; ++x)
      if (from[x] != 0) to[x / 4] = static_cast<uint8_t>(to[x / 4] | kOtherEdge << (6 - 2 * (x % 4)));
  }
  const Chains& chains = job.chains;
  for (size_t c = 0; c < chains.size(); ++c) {
    const unsigned label = job.kept[c] ? kKept : kDropped;
    for (const Point& point : chains.points_of(c)) {
      uint8_t& byte = plane.bytes[static_cast<size_t>(point.row) * plane.row_bytes + static_cast<size_t>(point.x / 4)];
      const int shift = 6 - 2 * (point.x % 4);
      // The old code must be cleared first: kOtherEdge | kDropped is 3, which would read as kKept.
      // A point found in two chains takes the label of the later one.
      byte = static_cast<uint8_t>((byte & ~(3u << shift)) | label << shift);
    }
  }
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
      char* piece = out.room(static_cast<size_t>(end - begin));
      int x = begin;
      // A piece begins at a multiple of 4, as kPiece is one, so each packed byte covers exactly
      // the four pixels loaded here.
      for (; x + 4 <= end; x += 4) {
        uint32_t values;
        std::memcpy(&values, from + x, sizeof values);
        values &= kQuads.kept_masks[packed[x / 4]];
        std::memcpy(piece + (x - begin), &values, sizeof values);
      }
      // Up to three pixels remain, and only at the end of a row.
      for (; x < end; ++x)
        piece[x - begin] = static_cast<char>((packed[x / 4] >> (6 - 2 * (x % 4)) & 3) == kKept ? from[x] : 0);
      out.commit(static_cast<size_t>(end - begin));
    }
  }
}

namespace {

struct PngStream {
  ByteSink& out;
  std::exception_ptr failure;  // what `out` threw: it must not cross libspng's C frames
};

int write_bytes(spng_ctx*, void* user, void* bytes, size_t length) {
  PngStream& stream = *static_cast<PngStream*>(user);
  try {
    stream.out.write(std::string_view(static_cast<const char*>(bytes), length));
    return 0;
  } catch (...) {
    stream.failure = std::current_exception();
    // A nonzero status makes libspng stop encoding and return, after which check() can rethrow.
    return SPNG_IO_ERROR;
  }
}

void check(int status, const PngStream& stream) {
  // Tested before the status, so the caller gets the sink's own exception and not a general
  // encoder error.
  if (stream.failure) std::rethrow_exception(stream.failure);
  if (status != 0 && status != SPNG_EOI)
    throw Fatal(ErrorKind::io, Stream::err, format("PNG encoder: %s\n", spng_strerror(status)));
}

}  // namespace

void write_overlay_png(const LabelPlane& plane, ByteSink& out) {
  // A PNG image has at least one pixel: an empty map is one white pixel.
  LabelPlane single;
  if (plane.width <= 0 || plane.height <= 0) {
    single.width = single.height = 1;
    single.row_bytes = 1;
    single.bytes.assign(1, kBackground);
  }
  // `single` has bytes only when the plane is empty; otherwise the caller's plane is used without
  // a copy.
  const LabelPlane& labels = single.bytes.empty() ? plane : single;
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  PngStream stream{out, nullptr};
  check(spng_set_png_stream(ctx.get(), write_bytes, &stream), stream);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(labels.width);
  header.height = static_cast<uint32_t>(labels.height);
  // Two bits a pixel, as the plane is packed, lets SPNG_FMT_PNG take its rows unconverted.
  header.bit_depth = 2;
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  check(spng_set_ihdr(ctx.get(), &header), stream);
  spng_plte palette{};
  palette.n_entries = 4;
  palette.entries[kBackground] = {255, 255, 255, 255};
  palette.entries[kOtherEdge] = {170, 170, 170, 255};
  palette.entries[kDropped] = {230, 159, 0, 255};
  palette.entries[kKept] = {0, 114, 178, 255};
  check(spng_set_plte(ctx.get(), &palette), stream);
  // Mostly background: the fastest deflate, without filters, is small enough.
  check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1), stream);
  check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING), stream);
  // No pixels are passed yet: progressive mode takes them row by row below, and finalizing ends
  // the file after the last row.
  check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE), stream);
  for (int y = 0; y < labels.height; ++y) {
    // libspng takes the row as writable memory, but does not change it.
    auto* row = const_cast<uint8_t*>(labels.bytes.data() + static_cast<size_t>(y) * labels.row_bytes);
    const int status = spng_encode_row(ctx.get(), row, labels.row_bytes);
    if (status != SPNG_EOI || y + 1 < labels.height) check(status, stream);
  }
}

}  // namespace pixchain
