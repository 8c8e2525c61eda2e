// Records formatted straight into a ByteSink's buffer, without a copy: the
// formatters' way to the room that the sink's public write() hides.
#pragma once

#include <cstddef>

#include "pixchain/output.hpp"

namespace pixchain::detail {

class SinkRoom {
 public:
  // Room for at least `n` (at most 4096) bytes in `out`'s buffer;
  // advance(out, k) then keeps the first k of them.
  static char* room(ByteSink& out, size_t n) { return out.room(n); }
  static void advance(ByteSink& out, size_t n) { out.advance(n); }
};

}  // namespace pixchain::detail
