// The edge map of the kept chains, drawn from their points and values.
#include "pixchain/threshold.hpp"

#include "image/image.hpp"
#include "io/fatal.hpp"

namespace pixchain {

namespace {

// A mask of every chain, and kept chains within the map: a caller's
// mistake, not the chains'.
void check_kept(const Chains& chains, std::span<const uint8_t> kept, int width, int height, const char* function) {
  // Comes first because the loop below indexes the mask by chain number.
  if (kept.size() != chains.size()) throw Fatal(ErrorKind::usage, format("%s: %zu flags for %zu chains", function, kept.size(), chains.size()));
  // A dropped chain may reach outside the map, since its points are never drawn.
  for (size_t i = 0; i < chains.size(); ++i)
    if (kept[i] != 0)
      for (const Point p : chains.points_of(i))
        if (p.x < 0 || p.row < 0 || p.x >= width || p.row >= height)
          throw Fatal(ErrorKind::usage, format("%s: chain %zu has a point outside the %d x %d map", function, i, width, height));
  // Values run parallel to points: draw_kept reads both with the same index.
  if (chains.values().size() != chains.points().size())
    throw Fatal(ErrorKind::usage, format("%s: chains traced without their values (TraceOptions::record_values)", function));
}

}  // namespace

// Both checks finish before the first write, so a throw leaves the canvas untouched. Pixels off
// the kept chains keep what they held, and where two kept chains share a pixel the later one wins.
void draw_kept(const Chains& chains, std::span<const uint8_t> kept, CharImage& canvas) {
  // The signs are tested before the casts, which would turn a negative side into a huge size.
  if (canvas.width < 0 || canvas.height < 0 || canvas.pixels.size() != static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height))
    throw Fatal(ErrorKind::usage, format("draw_kept: a canvas of %d x %d pixels holding %zu", canvas.width, canvas.height, canvas.pixels.size()));
  check_kept(chains, kept, canvas.width, canvas.height, "draw_kept");
  for (size_t i = 0; i < chains.size(); ++i) {
    if (kept[i] == 0) continue;
    // An offset of 5 and a length of 3 cover k = 5, 6 and 7.
    const size_t begin = static_cast<size_t>(chains.offsets()[i]);
    for (size_t k = begin; k < begin + static_cast<size_t>(chains.lengths()[i]); ++k)
      canvas.at(chains.points()[k].row, chains.points()[k].x) = chains.values()[k];
  }
}

void draw_kept(const Threshold& job, CharImage& canvas) { draw_kept(job.chains, job.kept, canvas); }

CharImage kept_map(const Chains& chains, std::span<const uint8_t> kept, int width, int height) {
  // Checked before allocating, so that the error names this function; draw_kept checks again under
  // its own name.
  check_kept(chains, kept, width, height, "kept_map");
  CharImage map = malloc_char_image(width, height);
  draw_kept(chains, kept, map);
  return map;
}

CharImage kept_map(const Threshold& job, int width, int height) { return kept_map(job.chains, job.kept, width, height); }

}  // namespace pixchain
