// Tasks 0 .. count-1 on up to `threads` threads (the caller's among them),
// each taken by the first thread free. The first task to throw, in task
// order, has its exception rethrown once all have ended; a thread that
// cannot be started leaves its share to the others.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace pixchain {

template <class Task>
void run_parallel(int threads, int count, Task&& task) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max(count, 0)));
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) {
      try {
        task(i);
      } catch (...) {
        failures[static_cast<size_t>(i)] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (int i = 1; i < std::min(threads, count); ++i) helpers.emplace_back(work);
  } catch (...) {
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace pixchain
