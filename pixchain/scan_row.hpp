// The inner loop of every sweep: visit the set bytes of row[begin, end) in
// order, skipping zeros eight at a time. The visitor may change the byte it
// is given and any byte before it; bytes after it are read afresh.
#pragma once

#include <cstdint>
#include <cstring>

namespace pix {

template <class Visit>
inline void for_each_set(uint8_t* row, int begin, int end, Visit&& visit) {
  int x = begin;
  while (x < end) {
    if (x + 8 <= end) {
      uint64_t word;
      std::memcpy(&word, row + x, sizeof word);
      if (word == 0) {
        x += 8;
        continue;
      }
    }
    if (row[x] != 0) visit(row + x);
    ++x;
  }
}

}  // namespace pix
