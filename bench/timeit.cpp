// timeit: runs a command several times and prints its median wall time in
// milliseconds and its peak resident memory in KiB (from wait4's rusage).
//
//   timeit RUNS COMMAND [ARG ...]      (output of the command is discarded)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: timeit RUNS COMMAND [ARG ...]\n");
    return 255;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<double> times;
  long peak = 0;
  for (int i = 0; i <= runs; ++i) {  // run 0 warms the caches and is not counted
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "timeit: %s failed\n", argv[2]);
      return 255;
    }
    if (i > 0) times.push_back(ms);
    peak = std::max(peak, usage.ru_maxrss);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.3f %ld\n", times[times.size() / 2], peak);
  return 0;
}
