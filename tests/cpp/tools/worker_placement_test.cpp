#include "tools/worker_placement.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

cpu_set_t allowed_here() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return set;
}

}  // namespace

// Workers moved off the main thread's processor keep every processor the process may run
// on: none is left bound to a part of them.
TEST(WorkerPlacement, WorkersKeepEveryProcessorTheyMayRunOn) {
    const cpu_set_t process = allowed_here();
    spread_workers();
    spread_workers();  // once is enough; twice changes nothing
    std::mutex mutex;
    std::vector<cpu_set_t> seen;
    for (int round = 0; round < 20; ++round) {
        tbb::parallel_for(0, 64, [&](int) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const cpu_set_t set = allowed_here();
            const std::lock_guard lock(mutex);
            seen.push_back(set);
        });
        // Idle workers leave the arena and enter it again with the next round's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(seen.size(), 20u * 64u);
    for (const cpu_set_t& set : seen) EXPECT_TRUE(CPU_EQUAL(&set, &process));
    const cpu_set_t after = allowed_here();
    EXPECT_TRUE(CPU_EQUAL(&after, &process));
}
