// The processors a process may use: its affinity mask and its cgroups'
// CPU quotas, read from fake cgroup trees.
#include <sched.h>

#include <filesystem>
#include <thread>

#include "util/processors.hpp"
#include "tests/support.hpp"

namespace {

// One row of the table: the lines and quota files to lay out, and the count cgroup_processors must
// give for them.
struct Tree {
  std::string self;                                        // /proc/self/cgroup's lines
  std::vector<std::pair<std::string, std::string>> files;  // below the cgroup root
  int quota;                                               // 0: none
};

TEST(Processors, CgroupQuotasRoundUpAndTheTightestHolds) {
  // A quota is time over period, rounded up: 150000 / 100000 is 1.5 and gives 2, 250000 / 100000
  // gives 3. With nested groups the smallest holds: 3 in a and 0.5, so 1, in a/b give 1, while
  // "max" in a/b leaves its parent's 4 in force. "max", -1, unreadable text and a path climbing
  // out of the root all count as no quota.
  const Tree trees[] = {
      {"0::/\n", {}, 0},
      {"0::/\n", {{"cpu.max", "max 100000\n"}}, 0},
      {"0::/\n", {{"cpu.max", "150000 100000\n"}}, 2},
      {"0::/a/b\n", {{"cpu.max", "max 100000\n"}, {"a/cpu.max", "300000 100000\n"}, {"a/b/cpu.max", "50000 100000\n"}}, 1},
      {"0::/a/b\n", {{"a/cpu.max", "400000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}}, 4},
      {"0::/a\n", {{"a/cpu.max", "garbage\n"}}, 0},
      {"4:cpu,cpuacct:/job\n0::/\n", {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 3},
      {"2:cpu:/\n", {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 0},
      {"0::/../../etc\n", {}, 0},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.self);
    test::TempDir dir;
    dir.write("self", tree.self);
    for (const auto& [path, text] : tree.files) {
      // TempDir::write opens a file but makes no folders, so nested ones such as root/a/b must
      // exist first.
      std::filesystem::create_directories((dir.path() / "root" / path).parent_path());
      dir.write("root/" + path, text);
    }
    EXPECT_EQ(pixchain::cgroup_processors(dir.file("self"), dir.file("root")), tree.quota);
    // This count also depends on the machine running the test, so only its bounds are checked.
    const int all = pixchain::processors(dir.file("self"), dir.file("root"));
    EXPECT_GE(all, 1);
    if (tree.quota > 0) {
      EXPECT_LE(all, tree.quota);
    }
  }
  EXPECT_EQ(pixchain::cgroup_processors("/nonexistent/self", "/nonexistent"), 0);
}

// As under taskset -c 0: one processor, whatever the machine has.
TEST(Processors, TheAffinityMaskCounts) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_LE(pixchain::processors(), CPU_COUNT(&before));
  cpu_set_t one;
  CPU_ZERO(&one);
  // The processor is picked from the current mask, since CPU 0 may not be among those allowed
  // here.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int pinned = pixchain::processors();
  // The old mask is put back before the count is judged, so later tests are not left pinned to one
  // processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 1);
}

}  // namespace
