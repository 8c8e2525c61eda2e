// A pixel list file as it is read, a point at a time: for the programs that
// act on each point (pixdraw, pixplot) without holding the file, and say
// on which line a point they refuse stands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pixchain/formats.hpp"

namespace pixchain {

// Receives each list head, then its points.
class PixelListSink {
 public:
  virtual ~PixelListSink() = default;
  virtual void list(int64_t number) = 0;
  // `line`: where the point stands in the file (from 1), for messages.
  virtual void point(const ListPoint& point, int64_t line) = 0;
};

// Streams `stream` to `sink`, holding one line at a time, and stops at the
// first line that is wrong; returns whether the header was "pixel_float".
// Throws read_pixel_lists' messages, and "NAME:LINE: line longer than
// 1048576 bytes\n".
bool read_pixel_lists(std::FILE* stream, const std::string& name, PixelListSink& sink);
// The same from text in memory.
bool read_pixel_lists(std::string_view text, const std::string& name, PixelListSink& sink);

}  // namespace pixchain
