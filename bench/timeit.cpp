// timeit: times whole processes, interleaved so that a drift of the machine's
// speed hits every command alike.
//
//   timeit RUNS FILE
//
// FILE holds one command per line, its words separated by tabs. Every round
// runs each command once; round 0, in the file's order, warms the caches
// and is not counted, and each round after it takes the commands in an
// order of its own (shuffled from a fixed seed): what a command leaves
// behind (freed memory that the host takes back, a file system's work)
// then falls on a different command in each round, not always on the one
// after it. Prints, per command, its median wall time in milliseconds and its
// peak resident memory in KiB (from wait4's rusage). Command output goes to
// /dev/null; a command that fails stops the run. After each command, and
// outside its time, the files it wrote are written out (sync): otherwise
// the next command ran beside their write-back (tens to hundreds of MB for
// the lists, kept maps and overlays), which a user's run does not. With
// TIMEIT_AFTER set, that shell command runs after each command too, also
// outside its time (new folders removed, where they would fill memory).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: timeit RUNS FILE\n");
    return 255;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<std::vector<std::string>> commands;
  std::ifstream file(argv[2]);
  for (std::string line; std::getline(file, line);) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; std::getline(split, word, '\t');) words.push_back(word);
    if (!words.empty()) commands.push_back(words);
  }
  std::vector<std::vector<double>> times(commands.size());
  std::vector<long> peak(commands.size(), 0);
  std::vector<size_t> order(commands.size());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::mt19937 shuffle_seed(1);
  const char* after = std::getenv("TIMEIT_AFTER");
  for (int round = 0; round <= runs; ++round) {
    if (round > 0) std::shuffle(order.begin(), order.end(), shuffle_seed);
    for (const size_t c : order) {
      std::vector<char*> args;
      for (std::string& word : commands[c]) args.push_back(word.data());
      args.push_back(nullptr);
      const auto start = std::chrono::steady_clock::now();
      const pid_t child = fork();
      if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(args[0], args.data());
        _exit(127);
      }
      int status = 0;
      struct rusage usage {};
      wait4(child, &status, 0, &usage);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "timeit: %s failed\n", args[0]);
        return 255;
      }
      if (round > 0) times[c].push_back(ms);
      peak[c] = std::max(peak[c], usage.ru_maxrss);
      sync();
      if (after && std::system(after) != 0) {
        std::fprintf(stderr, "timeit: TIMEIT_AFTER failed\n");
        return 255;
      }
    }
  }
  for (size_t c = 0; c < commands.size(); ++c) {
    std::sort(times[c].begin(), times[c].end());
    std::printf("%.3f %ld\n", times[c][times[c].size() / 2], peak[c]);
  }
  return 0;
}
