#include "tools/worker_placement.hpp"

#include <sched.h>
#include <tbb/task_scheduler_observer.h>

#include <atomic>

namespace {

class WorkerSpreading final : public tbb::task_scheduler_observer {
public:
    WorkerSpreading() : main_processor_(sched_getcpu()) { observe(true); }

    void on_scheduler_entry(bool is_worker) override {
        const int here = sched_getcpu();
        if (!is_worker) {
            main_processor_.store(here, std::memory_order_relaxed);
            return;
        }
        if (here < 0 || here != main_processor_.load(std::memory_order_relaxed)) return;
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(here, &allowed) || CPU_COUNT(&allowed) < 2)
            return;
        // Leaving this processor out moves the thread at once; the whole set given back
        // leaves it where it landed.
        cpu_set_t elsewhere = allowed;
        CPU_CLR(here, &elsewhere);
        if (sched_setaffinity(0, sizeof elsewhere, &elsewhere) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
    }

private:
    std::atomic<int> main_processor_;
};

}  // namespace

void spread_workers() {
    static WorkerSpreading* const spreading = new WorkerSpreading;  // never destroyed: workers outlive main()
    (void)spreading;
}
