// How many processors the run may use.
#pragma once
#include <sched.h>

#include <thread>

namespace i16c {

// The processors in this thread's affinity mask (taskset, a container's cpuset), at least 1.
inline unsigned usableCpus() {
  unsigned cpus = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  return cpus > 0 ? cpus : 1;
}

}  // namespace i16c
