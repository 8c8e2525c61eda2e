// Tasks 0 .. count-1 on up to `threads` threads (the caller's among them),
// each taken by the first thread free. The first task to throw, in task
// order, has its exception rethrown once all have ended; a thread that
// cannot be started leaves its share to the others.
//
// The helpers get small stacks (the tasks keep their data on the heap):
// a default stack reserves 8 MiB of address space a thread, which a
// process under an address-space limit may not have.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <vector>

namespace pixchain {

namespace parallel_detail {

inline constexpr size_t kStackBytes = size_t{1} << 20;

extern "C" inline void* run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace parallel_detail

template <class Task>
void run_parallel(int threads, int count, Task&& task) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max(count, 0)));
  std::atomic<int> next{0};
  std::function<void()> work = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) {
      try {
        task(i);
      } catch (...) {
        failures[static_cast<size_t>(i)] = std::current_exception();
      }
    }
  };
  std::vector<pthread_t> helpers;
  pthread_attr_t attributes;
  if (threads > 1 && count > 1 && pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, parallel_detail::kStackBytes);
    for (int i = 1; i < std::min(threads, count); ++i) {
      pthread_t helper;
      if (pthread_create(&helper, &attributes, parallel_detail::run_work, &work) != 0) break;
      helpers.push_back(helper);
    }
    pthread_attr_destroy(&attributes);
  }
  work();
  for (pthread_t helper : helpers) pthread_join(helper, nullptr);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Tasks 0 .. count-1 each on a thread of its own at once (task 0 on the
// caller's), for tasks that wait for one another. False, with no task run,
// when the threads cannot all be started. The first task to throw, in task
// order, has its exception rethrown once all have ended.
template <class Task>
bool run_together(int count, Task&& task) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max(count, 0)));
  std::atomic<int> go{0};  // 1: run, -1: give up
  std::atomic<int> next{1};
  std::function<void()> work = [&] {
    go.wait(0);
    if (go.load() < 0) return;
    const int i = next.fetch_add(1);
    try {
      task(i);
    } catch (...) {
      failures[static_cast<size_t>(i)] = std::current_exception();
    }
  };
  std::vector<pthread_t> helpers;
  pthread_attr_t attributes;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setstacksize(&attributes, parallel_detail::kStackBytes);
    for (int i = 1; i < count && started; ++i) {
      pthread_t helper;
      started = pthread_create(&helper, &attributes, parallel_detail::run_work, &work) == 0;
      if (started) helpers.push_back(helper);
    }
    pthread_attr_destroy(&attributes);
  }
  go.store(started ? 1 : -1);
  go.notify_all();
  if (started) {
    try {
      task(0);
    } catch (...) {
      failures[0] = std::current_exception();
    }
  }
  for (pthread_t helper : helpers) pthread_join(helper, nullptr);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return started;
}

}  // namespace pixchain
