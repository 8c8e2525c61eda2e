#include "thresh/overlay.hpp"

#include <spng.h>

#include <exception>
#include <memory>

#include "image/fatal.hpp"

namespace pixchain {

std::vector<uint64_t> set_bits(const CharImage& map) {
  const size_t count = map.pixels.size();
  std::vector<uint64_t> bits((count + 63) / 64, 0);
  for (size_t i = 0; i < count; ++i)
    if (map.pixels[i] != 0) bits[i / 64] |= uint64_t{1} << (i % 64);
  return bits;
}

namespace {

void label_chains(const Threshold& job, CharImage& canvas) {
  const Chains& chains = job.chains;
  for (size_t c = 0; c < chains.size(); ++c) {
    const uint8_t label = job.kept[c] ? kKept : kDropped;
    for (const Point& point : chains.points_of(c)) canvas.at(point.row, point.x) = label;
  }
}

}  // namespace

void label_overlay(const Threshold& job, CharImage& map) {
  for (uint8_t& pixel : map.pixels) pixel = pixel != 0 ? kOtherEdge : kBackground;
  label_chains(job, map);
}

void label_overlay(const Threshold& job, const std::vector<uint64_t>& edges, CharImage& canvas) {
  const size_t count = canvas.pixels.size();
  for (size_t i = 0; i < count; ++i) canvas.pixels[i] = (edges[i / 64] >> (i % 64)) & 1 ? kOtherEdge : kBackground;
  label_chains(job, canvas);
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
    return SPNG_IO_ERROR;
  }
}

void check(int status, const PngStream& stream) {
  if (stream.failure) std::rethrow_exception(stream.failure);
  if (status != 0 && status != SPNG_EOI)
    throw Fatal(ErrorKind::io, Stream::err, format("PNG encoder: %s\n", spng_strerror(status)));
}

}  // namespace

void write_overlay_png(const CharImage& map_labels, ByteSink& out) {
  // A PNG image has at least one pixel: an empty map is one white pixel.
  CharImage single;
  if (map_labels.width <= 0 || map_labels.height <= 0) {
    single.width = single.height = 1;
    single.pixels.assign(1, kBackground);
  }
  const CharImage& labels = single.pixels.empty() ? map_labels : single;
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  PngStream stream{out, nullptr};
  check(spng_set_png_stream(ctx.get(), write_bytes, &stream), stream);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(labels.width);
  header.height = static_cast<uint32_t>(labels.height);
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
  check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE), stream);
  const size_t width = static_cast<size_t>(labels.width), whole = width / 4;
  std::vector<uint8_t> row((width + 3) / 4);
  for (int y = 0; y < labels.height; ++y) {
    const uint8_t* from = labels.row(y);
    for (size_t i = 0; i < whole; ++i)
      row[i] = static_cast<uint8_t>(from[4 * i] << 6 | from[4 * i + 1] << 4 | from[4 * i + 2] << 2 | from[4 * i + 3]);
    if (whole < row.size()) {
      row[whole] = 0;
      for (size_t x = 4 * whole; x < width; ++x) row[whole] |= static_cast<uint8_t>(from[x] << (6 - 2 * (x % 4)));
    }
    const int status = spng_encode_row(ctx.get(), row.data(), row.size());
    if (status != SPNG_EOI || y + 1 < labels.height) check(status, stream);
  }
}

}  // namespace pixchain
