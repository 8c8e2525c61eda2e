// One map traced by several threads, with the chains one thread gives.
//
// A chain never leaves its 8-connected component, and what the passes do in
// one component depends on that component alone; the lists of each pass
// come out in the order of their start pixels. So the interior is cut into
// bands of rows, a row between each two, the moat: the components with a
// pixel in a moat or crossing one are moved to a bit map of their own, and
// every band's own components are traced in the band, all bands at once
// (a band's passes read the moats beside it, empty by then, and write its
// own rows only). The chains of all tasks are merged by start pixel, pass
// by pass, and numbered as they go to the sink (a ChainCollector gets them
// all at once, copied on the threads). The moved components are traced the
// same way, in bands with moats between the first ones (at the quietest
// row near halfway), and those that meet moats of both in one more task.
#pragma once

#include <functional>
#include <vector>

#include "chain/bitmap.hpp"
#include "image/image.hpp"
#include "pixchain/trace.hpp"

namespace pixchain {

// What a caller does with the map once its values are no longer read (its
// pages let go, while the threads would otherwise wait for the merge): one
// part of `parts` a call, the parts at once.
using ValuesDone = std::function<void(int part, int parts)>;

// Traces `bits`, prepared by clean, in options.threads threads. False, with
// nothing traced and the bits as they were, when that would not pay: a
// small map, or components meeting the moats that hold a large share of
// the pixels.
// Below min_pixels pixels, or with bands of fewer than min_rows rows, one
// thread is as fast; a moved component of more than giant pixels (0: a
// small share of the map's, at most 65536) is a giant one. Bands are made
// no thinner than band_rows while there are more than two: what meets a
// moat is moved and traced again elsewhere, and a photograph's curves span
// hundreds of rows. The tests change them to try small maps.
struct BandLimits {
  int64_t min_pixels = kThreadedPixels;
  int min_rows = 64;
  size_t giant = 0;
  int band_rows = 640;
};
// per_row: the set pixels of each row of the bits, when the caller has
// them (pack_and_clean counts them as it goes); counted here when empty.
// values_done(part, parts) runs on the threads for each part while the
// chains are merged, once the values are read for the last time.
bool trace_in_bands(BitMap& bits, const EdgeMapView& values, ChainSink& sink, const TraceOptions& options, BandLimits limits = {},
    std::vector<size_t> per_row = {}, const ValuesDone& values_done = {});

// prepare_and_trace, with values_done for the bands (called only when they
// trace the map).
void prepare_and_trace(const EdgeMapView& map, ChainSink& sink, const TraceOptions& options, const ValuesDone& values_done);

}  // namespace pixchain
