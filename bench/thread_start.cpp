// thread_start: THREADS equal tasks of arithmetic on THREADS threads, their
// helpers started where the scheduler puts them and started apart (each on
// a processor of its own, pixchain::Start), against one such task on one
// thread. Where a scheduler packs new threads onto their creator's
// processor, the first ratio nears THREADS / 2 and more; it should be 1.
// Each round is a fresh process (forked), as each program's run is: the
// packing shows most on a process's first threads.
//
//   thread_start THREADS MS [ROUNDS]     (MS: one task's time, about)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/parallel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double spin(long steps) {
  volatile double x = 1;
  for (long i = 0; i < steps; ++i) x = x * 1.0000001 + 1e-9;
  return x;
}

double milliseconds_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: thread_start THREADS MS [ROUNDS]\n");
    return 255;
  }
  const int threads = std::max(1, std::atoi(argv[1]));
  const double ms = std::max(0.01, std::atof(argv[2]));
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 11;
  // Steps for one task of about MS, from a first run of a million.
  Clock::time_point start = Clock::now();
  spin(1000000);
  const long steps = static_cast<long>(1e6 * ms / std::max(1e-3, milliseconds_since(start)));
  std::vector<double> one, anywhere, apart;
  for (int round = 0; round < rounds; ++round)
    for (const pixchain::Start where : {pixchain::Start::anywhere, pixchain::Start::apart}) {
      int results[2];
      if (pipe(results) != 0) return 255;
      const pid_t child = fork();
      if (child == 0) {
        double times[2];
        start = Clock::now();
        pixchain::run_parallel(
            threads, threads, [&](int) { spin(steps); }, where);
        times[1] = milliseconds_since(start);
        start = Clock::now();
        spin(steps);
        times[0] = milliseconds_since(start);
        _exit(write(results[1], times, sizeof times) == sizeof times ? 0 : 1);
      }
      close(results[1]);
      double times[2] = {0, 0};
      const bool read_whole = child > 0 && read(results[0], times, sizeof times) == sizeof times;
      close(results[0]);
      if (child > 0) waitpid(child, nullptr, 0);
      if (!read_whole) return 255;
      one.push_back(times[0]);
      (where == pixchain::Start::anywhere ? anywhere : apart).push_back(times[1]);
    }
  const double base = median(one);
  std::printf("%d tasks of %.2f ms on %d threads: started anywhere %.2f ms (%.2f x one task), apart %.2f ms (%.2f x)\n", threads, base, threads,
      median(anywhere), median(anywhere) / base, median(apart), median(apart) / base);
  return 0;
}
