#include "container/mapping_guard.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <new>

#include "container/file_errors.hpp"

// Records are never freed, only reused, so the handler may walk the list at any
// moment without a lock; there are as many as mappings were ever open at once.
struct mapping_guard::Region {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};  // of the last page: the kernel maps whole pages
    std::atomic<std::size_t> length{0};
    std::atomic<int> fd{-1};
    std::atomic<bool> lost{false};
    std::atomic<bool> taken{true};
    Region* next = nullptr;  // set before the record is published, never changed
};

namespace mapping_guard {
namespace {

std::atomic<Region*> regions{nullptr};
// The handler that was there when ours was first installed.
struct sigaction before_us {};
std::uintptr_t page_size = 4096;

// Handlers installed after ours, which ours displaced again to stay first: the newest
// one gets the faults outside our mappings. A ring of records, so that a handler
// running while another thread puts ours first again reads a record left whole.
constexpr int newcomer_slots = 4;
struct sigaction newcomers[newcomer_slots] {};
std::atomic<int> newest_newcomer{-1};
std::mutex putting_first;

// The last fault address handed to a newcomer: a newcomer that hands the fault back
// (to its own predecessor, ours) or returns without mending it sees it only once.
std::atomic<std::uintptr_t> last_handed_on{0};

void on_bus_error(int signal, siginfo_t* info, void* context);

bool is_ours(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_bus_error;
}

// What the handler `to` would have done.
void deliver(const struct sigaction& to, int signal, siginfo_t* info, void* context) {
    if ((to.sa_flags & SA_SIGINFO) != 0 && to.sa_sigaction != nullptr) {
        to.sa_sigaction(signal, info, context);
        return;
    }
    const bool sent = info == nullptr || info->si_code <= 0;  // by kill() or raise(), not by a fault
    if (to.sa_handler == SIG_IGN && sent) return;
    if (to.sa_handler == SIG_DFL || to.sa_handler == SIG_IGN) {
        // The default action: a fault happens again on return and ends the process;
        // a sent signal is sent again.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigaction(signal, &default_action, nullptr);
        if (sent) raise(signal);
        return;
    }
    to.sa_handler(signal);
}

// A fault outside our mappings goes to the newest handler installed after ours, as it
// would have without us; a sent signal, or a fault that came back, goes where it went
// before any of them.
void pass_on(int signal, siginfo_t* info, void* context) {
    if (info != nullptr && info->si_code > 0) {
        const int newest = newest_newcomer.load(std::memory_order_acquire);
        const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
        if (newest >= 0 && last_handed_on.exchange(at) != at) {
            deliver(newcomers[newest], signal, info, context);
            return;
        }
    }
    deliver(before_us, signal, info, context);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const auto at = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    if (info != nullptr && info->si_code > 0) {
        for (Region* r = regions.load(std::memory_order_acquire); r != nullptr; r = r->next) {
            const std::uintptr_t begin = r->begin.load(std::memory_order_acquire);
            const std::uintptr_t end = r->end.load(std::memory_order_acquire);
            if (at < begin || at >= end) continue;
            // Marked before the zeros appear, so a thread that reads them sees the mark.
            r->lost.store(true, std::memory_order_seq_cst);
            const std::uintptr_t from = at & ~(page_size - 1);
            void* zeros = mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            errno = saved_errno;
            if (zeros != MAP_FAILED) return;  // the read is made again, over zeros
            break;
        }
    }
    errno = saved_errno;
    pass_on(signal, info, context);
}

struct sigaction our_action() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return action;
}

void install() {
    page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const struct sigaction action = our_action();
    sigaction(SIGBUS, &action, &before_us);
}

Region* region_holding(const void* p) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    for (Region* r = regions.load(std::memory_order_acquire); r != nullptr; r = r->next) {
        if (at >= r->begin.load(std::memory_order_acquire) && at < r->end.load(std::memory_order_acquire)) return r;
    }
    return nullptr;
}

}  // namespace

void stay_first() noexcept {
    struct sigaction installed {};
    if (sigaction(SIGBUS, nullptr, &installed) != 0 || is_ours(installed)) return;
    const std::lock_guard lock(putting_first);
    const int slot = (newest_newcomer.load(std::memory_order_relaxed) + 1) % newcomer_slots;
    const struct sigaction action = our_action();
    if (sigaction(SIGBUS, &action, &newcomers[slot]) != 0) return;
    // Another thread may have put ours first meanwhile: then nothing new stood there.
    if (!is_ours(newcomers[slot])) newest_newcomer.store(slot, std::memory_order_release);
}

Region* watch(const void* begin, std::size_t length, int fd) noexcept {
    static std::once_flag installed;
    std::call_once(installed, install);
    stay_first();
    Region* r = regions.load(std::memory_order_acquire);
    while (r != nullptr && r->taken.exchange(true, std::memory_order_acq_rel)) r = r->next;
    const bool fresh = r == nullptr;
    if (fresh) {
        r = new (std::nothrow) Region;
        if (r == nullptr) return nullptr;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    r->lost.store(false);
    r->fd.store(fd);
    r->length.store(length);
    r->begin.store(first, std::memory_order_release);
    r->end.store(first + (length + page_size - 1) / page_size * page_size, std::memory_order_release);
    if (fresh) {
        r->next = regions.load(std::memory_order_relaxed);
        while (!regions.compare_exchange_weak(r->next, r, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    return r;
}

void forget(Region* region) noexcept {
    if (region == nullptr) return;
    region->end.store(0, std::memory_order_release);
    region->begin.store(0, std::memory_order_release);
    region->fd.store(-1);
    region->taken.store(false, std::memory_order_release);
}

void check(const Region* region) {
    if (region == nullptr) return;
    stay_first();
    const bool lost = region->lost.load(std::memory_order_seq_cst);
    const std::size_t length = region->length.load();
    struct stat st {};
    if (fstat(region->fd.load(), &st) != 0 || st.st_size < 0 || static_cast<std::size_t>(st.st_size) != length) {
        throw file_changed_error(
            {}, fmt::format("project file changed size since it was opened (mapped {} bytes)", length), ESTALE);
    }
    if (lost) {
        throw file_changed_error(
            {}, fmt::format("project file could not be read: bytes of its mapping are gone (mapped {} bytes)", length),
            EIO);
    }
}

void check_bytes_at(const void* p) { check(region_holding(p)); }

}  // namespace mapping_guard
