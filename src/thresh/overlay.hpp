// The decision drawn on its map, as a PNG image: the kept lists in blue, the
// dropped ones in orange (Okabe and Ito's colour-blind-safe pair), every
// other edge pixel of the map (removed by preparation, or left out by -c) in
// grey, on white. Four colours, so two bits a pixel: a 16384 x 16384 map
// stays a small file that any viewer opens.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.hpp"
#include "pixchain/output.hpp"
#include "pixchain/threshold.hpp"

namespace pixchain {

enum OverlayLabel : uint8_t { kBackground = 0, kOtherEdge = 1, kDropped = 2, kKept = 3 };

// One bit per pixel, row-major: which pixels of `map` are set.
std::vector<uint64_t> set_bits(const CharImage& map);

// Turns `map`, the edge map as it was read, into labels: the chains of
// `job` as kept or dropped, its other set pixels as other edge pixels.
void label_overlay(const Threshold& job, CharImage& map);

// The same from the bits of the map (set_bits) on a canvas of its size.
void label_overlay(const Threshold& job, const std::vector<uint64_t>& edges, CharImage& canvas);

// Writes the labels as an indexed PNG (an empty map as one white pixel).
// Throws Fatal (io) when libspng fails, and what `out` throws.
void write_overlay_png(const CharImage& labels, ByteSink& out);

}  // namespace pixchain
