/*
 * Finds the processor count from the scheduler's affinity mask, or from hardware_concurrency when
 * the mask gives nothing, then lowers it to the CPU quotas of the cgroups that the self-cgroup
 * file names. Each line of that file leads to a walk over one cgroup and its ancestors, in v2 or
 * v1 form. Throughout, 0 stands for no limit, so a file that is missing or does not parse drops
 * out of the minimum. Nothing is cached: a new call reads the files again.
 */
#include "util/processors.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace pixchain {

namespace {

// A file that cannot be opened gives an empty string, which the parsing in the callers turns into
// no limit.
std::string first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Quota over period, rounded up; 0 for "max", -1 or anything unreadable.
int quota_processors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  // 150000 over 100000 gives (150000 + 99999) / 100000 = 2. The cap keeps a huge quota within int.
  return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

long long number_or(const std::string& text, long long otherwise) {
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    // Text after the digits is ignored; stoll throws for text without a number or out of range,
    // and the catch answers.
    return used > 0 ? value : otherwise;
  } catch (...) {
    return otherwise;
  }
}

// The smallest of two limits, 0 meaning none.
int tighter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// A cgroup's path and its ancestors', from the root down ("/a/b": "", "/a", "/a/b").
std::vector<std::string> with_ancestors(const std::string& path) {
  std::vector<std::string> paths{""};
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    // For "/" the only prefix has size 1, so the root "" stays alone.
    if (prefix.size() > 1 && prefix != paths.back()) paths.push_back(prefix);
    if (slash == std::string::npos) break;
  }
  return paths;
}

// Each level of a cgroup may set its own limit: the tightest holds.
int v2_limit(const std::string& root, const std::string& path) {
  int limit = 0;
  for (const std::string& level : with_ancestors(path)) {
    std::istringstream max(first_line(root + level + "/cpu.max"));
    std::string quota, period;
    // A level without the file, or reading "max 100000", sets no limit, and the walk goes on to
    // the levels below.
    if (!(max >> quota >> period) || quota == "max") continue;
    limit = tighter(limit, quota_processors(number_or(quota, 0), number_or(period, 0)));
  }
  return limit;
}

int v1_limit(const std::string& folder, const std::string& path) {
  int limit = 0;
  for (const std::string& level : with_ancestors(path))
    limit = tighter(limit, quota_processors(number_or(first_line(folder + level + "/cpu.cfs_quota_us"), 0),
                               number_or(first_line(folder + level + "/cpu.cfs_period_us"), 0)));
  return limit;
}

int affinity_processors() {
  // A mask large enough for any machine: grown until the call fits it.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(cpus));
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(static_cast<size_t>(cpus));
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count;
    // EINVAL says the mask is smaller than the kernel's, the one failure a larger mask can cure.
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int cgroup_processors(const std::string& self_cgroup, const std::string& cgroup_root) {
  // Lines "ID:CONTROLLERS:PATH": "0::PATH" for v2, "N:cpu,cpuacct:PATH" for v1.
  std::ifstream lines(self_cgroup);
  int limit = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // The path runs to the end of the line, since it may hold colons itself.
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
    if (controllers.empty()) {
      limit = tighter(limit, v2_limit(cgroup_root, path));
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');)
      if (name == "cpu") {
        // Mounted as cpu, or with cpuacct beside it.
        for (const char* folder : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"}) limit = tighter(limit, v1_limit(cgroup_root + folder, path));
      }
  }
  return limit;
}

int processors(const std::string& self_cgroup, const std::string& cgroup_root) {
  int count = affinity_processors();
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  // With a count still unknown (0), tighter lets the quota alone decide.
  count = tighter(count, cgroup_processors(self_cgroup, cgroup_root));
  return std::max(count, 1);
}

int processors() { return processors("/proc/self/cgroup", "/sys/fs/cgroup"); }

}  // namespace pixchain
