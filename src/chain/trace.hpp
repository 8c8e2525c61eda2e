// The two passes of tracing, on a prepared edge map (the public run order
// is prepare_and_trace).
//
// Both passes scan the map row by row, left to right. The open pass starts a
// list at every end point (exactly one set 8-neighbour, counted on the map as
// it is when the scan reaches it); the closed pass, run after it, starts one
// at every pixel still set. A walk appends the current pixel, erases it, and
// moves to the first set neighbour in the order
//   up-left, left, down-left, up, down, up-right, right, down-right,
// so a walk never comes back and the map's bits are the visited set. After
// the closed pass no bit is left. The pixel values are read from `values`,
// the map the bits were packed from.
//
// Each finished list goes to a ChainSink. The chain buffer is reused from
// list to list: tracing allocates only when a list is longer than any
// before it, 8 bytes per pixel (or appends to the sink's own store).
//
// Precondition: the border of the bits is clear (`clean` has run), and
// `values` has the size of the bits.
#pragma once

#include <cstdint>
#include <vector>

#include "chain/bitmap.hpp"
#include "pixchain/trace.hpp"

namespace pixchain {

// The state that runs on from the open pass to the closed pass.
struct Tracer {
  Pixels<Point> points;  // grows to the longest list, then is reused
  Pixels<uint8_t> values;
  detail::ChainStore store;  // the sink's buffers, where it offers them
  int64_t number = 0;
  bool record_points = true;   // fill chain.points; a summary needs only length and sum
  bool record_values = false;  // fill chain.values too (and the points)
  // Past a few MiB a chain's buffer grows to what can still be set (a count
  // of the bits); a task that shares the bits with others only doubles it.
  bool count_to_grow = true;
};

void link_open(BitMap& bits, const EdgeMapView& values, Tracer& tracer, ChainSink& sink, Rows rows = {});
void link_closed(BitMap& bits, const EdgeMapView& values, Tracer& tracer, ChainSink& sink, Rows rows = {});

// floor(double(v) + 0.5) as an int, defined for every float: NaN gives 0 and
// values beyond the int range give its nearest end.
int32_t round2(float v);

// The y coordinate of a traced pixel: row / aspect_ratio in float, stored
// unrounded by the open pass and through round2 by the closed pass.
inline float traced_y(int32_t row, float aspect_ratio, Pass pass) {
  const float q = static_cast<float>(row) / aspect_ratio;
  return pass == Pass::open ? q : static_cast<float>(round2(q));
}

}  // namespace pixchain
