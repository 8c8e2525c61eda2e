// Drawing the lists of a pixel list file into an image.
#pragma once

#include <string>

#include "image/image.hpp"
#include "pixchain/formats.hpp"

namespace pixchain {

// Sets the pixel of every point: column x, row round(y * aspect_ratio). The
// value is the pixel's value in `magnitudes` when given, else 255. A point
// outside the canvas is an error: Fatal (bad_input) "NAME:LINE: point
// outside the image\n".
void draw_lists(const PixelListFile& file, const std::string& name, float aspect_ratio, const CharImage* magnitudes,
                CharImage& canvas);

}  // namespace pixchain
