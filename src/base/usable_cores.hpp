#pragma once
// How many cores this process may run on.

// The CPUs of this process's affinity mask (as taskset, a cgroup cpuset or a cluster's
// scheduler set them), or the machine's cores where the mask cannot be read; at least 1.
unsigned usable_cores() noexcept;
