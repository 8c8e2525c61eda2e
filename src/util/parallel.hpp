// Tasks 0 .. count-1 on up to `threads` threads (the caller's among them),
// each taken by the first thread free, the helpers started as `start`
// says. The first task to throw, in task order, has its exception
// rethrown once all have ended; a thread that cannot be started leaves
// its share to the others.
//
// The helpers get small stacks (the tasks keep their data on the heap):
// a default stack reserves 8 MiB of address space a thread, which a
// process under an address-space limit may not have.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <vector>

namespace pixchain {

// Where the helper threads start. `anywhere`: where the scheduler puts
// them. `apart`: each on a processor of the caller's mask but the caller's,
// then free to move within the mask. A scheduler may put a new thread on
// its creator's processor and leave it there (this machine's packs them
// so), where the two take turns for as long as the work lasts; for tasks
// of a millisecond or less the processors woken up cost more than that.
enum class Start { anywhere, apart };

namespace parallel_detail {

inline constexpr size_t kStackBytes = size_t{1} << 20;

// What a helper starts with: its work, and the caller's mask to take on
// once it runs, when it was started on one processor of it.
struct HelperStart {
  std::function<void()>* work;
  cpu_set_t mask;
  bool placed;
};

extern "C" inline void* run_work(void* start) {
  const auto* helper = static_cast<const HelperStart*>(start);
  if (helper->placed) pthread_setaffinity_np(pthread_self(), sizeof helper->mask, &helper->mask);
  (*helper->work)();
  return nullptr;
}

// The processors of the caller's mask (read into `mask`) but its own, from
// the one after its own on: where the helpers start, one each. Empty when
// the mask cannot be read.
inline std::vector<int> other_processors(cpu_set_t& mask) {
  std::vector<int> others;
  CPU_ZERO(&mask);
  if (pthread_getaffinity_np(pthread_self(), sizeof mask, &mask) != 0) return others;
  const int own = std::max(sched_getcpu(), 0);
  for (int step = 1; step < CPU_SETSIZE; ++step) {
    const int cpu = (own + step) % CPU_SETSIZE;
    if (CPU_ISSET(cpu, &mask)) others.push_back(cpu);
  }
  return others;
}

// One helper running `work`, started on `processor` (none: where the
// scheduler puts it). False when it cannot be started.
inline bool start_helper(pthread_t& helper, HelperStart& start, std::function<void()>& work, const cpu_set_t& mask, int processor) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  start = {&work, mask, false};
  if (processor >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    start.placed = pthread_attr_setaffinity_np(&attributes, sizeof one, &one) == 0;
  }
  const bool created = pthread_create(&helper, &attributes, run_work, &start) == 0;
  pthread_attr_destroy(&attributes);
  return created;
}

// Up to `count` helper threads running `work`, started as `start_at` says:
// as many as could be started.
inline std::vector<pthread_t> start_helpers(int count, std::function<void()>& work, Start start_at, std::vector<HelperStart>& starts) {
  std::vector<pthread_t> helpers;
  if (count < 1) return helpers;
  // Room first: a thread started and then not kept would outlive `work`,
  // and its start must not move.
  helpers.reserve(static_cast<size_t>(count));
  starts.resize(static_cast<size_t>(count));
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const std::vector<int> others = start_at == Start::apart ? other_processors(mask) : std::vector<int>{};
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    const int processor = i < others.size() ? others[i] : -1;
    pthread_t helper;
    // A processor taken away since the mask was read refuses the thread,
    // which then starts where the scheduler puts it.
    if (!start_helper(helper, starts[i], work, mask, processor) && (processor < 0 || !start_helper(helper, starts[i], work, mask, -1))) break;
    helpers.push_back(helper);
  }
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
void run_parallel(int threads, int count, Task&& task, Start start = Start::anywhere) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max(count, 0)));
  std::atomic<int> next{0};
  std::function<void()> work = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) parallel_detail::run_one(task, i, failures);
  };
  std::vector<parallel_detail::HelperStart> starts;
  const std::vector<pthread_t> helpers = threads > 1 && count > 1 ? parallel_detail::start_helpers(std::min(threads, count) - 1, work, start, starts)
                                                                  : std::vector<pthread_t>{};
  work();
  parallel_detail::join_and_rethrow(helpers, failures);
}

// Tasks 0 .. count-1 each on a thread of its own at once (task 0 on the
// caller's), for tasks that wait for one another, the helpers started as
// `start` says. False, with no task run,
// when the threads cannot all be started. The first task to throw, in task
// order, has its exception rethrown once all have ended.
template <class Task>
bool run_together(int count, Task&& task, Start start = Start::anywhere) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max(count, 0)));
  std::atomic<int> go{0};  // 1: run, -1: give up
  std::atomic<int> next{1};
  std::function<void()> work = [&] {
    go.wait(0);
    if (go.load() > 0) parallel_detail::run_one(task, next.fetch_add(1), failures);
  };
  std::vector<parallel_detail::HelperStart> starts;
  const std::vector<pthread_t> helpers = parallel_detail::start_helpers(count - 1, work, start, starts);
  const bool started = static_cast<int>(helpers.size()) == std::max(count - 1, 0);
  go.store(started ? 1 : -1);
  go.notify_all();
  if (started && count > 0) parallel_detail::run_one(task, 0, failures);
  parallel_detail::join_and_rethrow(helpers, failures);
  return started;
}

}  // namespace pixchain
