// Running out of memory inside the library, told as the library's error.
#pragma once

#include <new>

#include "pixchain/error.hpp"

namespace pixchain {

// Runs `work`, turning a failure to allocate into out_of_memory().
template <class Work>
void guard_memory(Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    throw out_of_memory();
  }
}

}  // namespace pixchain
