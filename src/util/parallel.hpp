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

// Up to `count` helper threads running `work`: as many as could be started.
inline std::vector<pthread_t> start_helpers(int count, std::function<void()>& work) {
  std::vector<pthread_t> helpers;
  pthread_attr_t attributes;
  if (count < 1) return helpers;
  // Room first: a thread started and then not kept would outlive `work`.
  helpers.reserve(static_cast<size_t>(count));
  if (pthread_attr_init(&attributes) != 0) return helpers;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  for (int i = 0; i < count; ++i) {
    pthread_t helper;
    if (pthread_create(&helper, &attributes, run_work, &work) != 0) break;
    helpers.push_back(helper);
  }
  pthread_attr_destroy(&attributes);
  return helpers;
}

// Task i, what it throws kept in failures[i].
template <class Task>
void run_one(Task& task, int i, std::vector<std::exception_ptr>& failures) {
  try {
    task(i);
  } catch (...) {
    failures[static_cast<size_t>(i)] = std::current_exception();
  }
}

// Once the helpers have ended, the first failure in task order.
inline void join_and_rethrow(const std::vector<pthread_t>& helpers, const std::vector<std::exception_ptr>& failures) {
  for (pthread_t helper : helpers) pthread_join(helper, nullptr);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace parallel_detail

template <class Task>
void run_parallel(int threads, int count, Task&& task) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max(count, 0)));
  std::atomic<int> next{0};
  std::function<void()> work = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) parallel_detail::run_one(task, i, failures);
  };
  const std::vector<pthread_t> helpers = threads > 1 && count > 1 ? parallel_detail::start_helpers(std::min(threads, count) - 1, work)
                                                                  : std::vector<pthread_t>{};
  work();
  parallel_detail::join_and_rethrow(helpers, failures);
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
    if (go.load() > 0) parallel_detail::run_one(task, next.fetch_add(1), failures);
  };
  const std::vector<pthread_t> helpers = parallel_detail::start_helpers(count - 1, work);
  const bool started = static_cast<int>(helpers.size()) == std::max(count - 1, 0);
  go.store(started ? 1 : -1);
  go.notify_all();
  if (started && count > 0) parallel_detail::run_one(task, 0, failures);
  parallel_detail::join_and_rethrow(helpers, failures);
  return started;
}

}  // namespace pixchain
