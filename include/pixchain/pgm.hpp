// Binary PGM edge maps ("P5", depth 255), read and written.
//
// Input accepts two header layouts:
//   one line:    P5 <width> <height> <depth>\n<raster>
//   multi-line:  P5 ...\n  {#comment\n}  [other lines]  <width> <height> ...\n
//                <depth> <one character> <raster>
// The raster is width x height bytes, row 0 first, and nothing may follow
// it. Failures throw Fatal with pixchain's messages: kind io for "cant open
// %s\n", bad_input for a file that is no such map. A lying header costs no
// memory beyond what the input holds.
//
// Output writes "P5\n#created by Orlimax\n%d %d\n255\n" and the raster: the
// multi-line layout, which the reader reads back unchanged.
#pragma once

#include "pixchain/export.hpp"

#include <string>
#include <string_view>

#include "pixchain/image.hpp"
#include "pixchain/output.hpp"

namespace pixchain {

PIXCHAIN_API CharImage read_pgm(const std::string& path);

// The same from bytes in memory; `name` stands for the path in messages.
PIXCHAIN_API CharImage read_pgm_bytes(std::string_view bytes, const std::string& name);

PIXCHAIN_API void write_pgm(const CharImage& image, ByteSink& out);

}  // namespace pixchain
