// The orientation a camera records (EXIF and TIFF's Orientation tag, 1 to
// 8): where the stored image's first row and column belong when it is
// shown, so that a portrait photograph stored on its side is read upright.
//
//   1 as stored              5 transposed (rows become columns)
//   2 mirrored left-right    6 turned a quarter clockwise
//   3 turned half a turn     7 transposed across the other diagonal
//   4 mirrored top-bottom    8 turned a quarter anticlockwise
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/reader.hpp"

namespace pixchain {

// The orientation in an APP1 segment's data (from "Exif\0\0" on): the tag
// of the first directory, 1 when there is none or it is no orientation.
// Reads nothing beyond `app1`, whatever its offsets say.
int exif_orientation(std::string_view app1);

// The rows of `reader` as they are shown. Orientations 1 and 2 stream, a
// row at a time; the others need the image whole, which is first read into
// memory (checked against `memory`, check_room's message).
std::unique_ptr<ImageReader> oriented(std::unique_ptr<ImageReader> reader, int orientation, const std::string& name, uint64_t memory);

}  // namespace pixchain
