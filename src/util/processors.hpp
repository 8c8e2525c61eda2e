// How many processors this process may use: the default thread count of
// the programs and the module (their outputs are the same for any count).
//
// The machine's count overstates it in a container or under taskset: the
// affinity mask names the processors the scheduler may run us on, and a
// cgroup's CPU quota (cgroup v2 cpu.max, v1 cpu.cfs_quota_us and
// cpu.cfs_period_us) caps the time we get, quota / period processors'
// worth, rounded up. The smallest of these, at least 1.
#pragma once

#include <string>

#include "pixchain/trace.hpp"

namespace pixchain {

// processors() itself: pixchain/trace.hpp.

// The same, with the cgroup files read below `cgroup_root` (the mount of
// /sys/fs/cgroup) for the cgroups that `self_cgroup` (as /proc/self/cgroup
// reads) names: the seam the tests use.
int processors(const std::string& self_cgroup, const std::string& cgroup_root);

// The quota of cgroups alone: 0 when none is set or none can be read.
int cgroup_processors(const std::string& self_cgroup, const std::string& cgroup_root);

}  // namespace pixchain
