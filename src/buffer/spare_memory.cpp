/*
 * Lists released pieces oldest first under one mutex and hands out the newest of exactly the size
 * asked for; outside the lock, the byte total equals the sum of the listed sizes.
 */
#include "buffer/spare_memory.hpp"

#include <algorithm>

void SpareMemory::give(void* p, std::size_t n) noexcept {
    {
        const std::lock_guard lock(mutex_);
        if (held_ + n <= limit_) {
            try {
                kept_.push_back({p, n});
                // Added only after push_back succeeds, so a throw leaves the total unchanged.
                held_ += n;
                return;
            } catch (...) {
                // No room to note it: given back.
            }
        }
    }
    release_(p, n);
}

void* SpareMemory::take(std::size_t n) noexcept {
    const std::lock_guard lock(mutex_);
    const auto it = std::find_if(kept_.rbegin(), kept_.rend(), [n](const Piece& piece) { return piece.n == n; });
    if (it == kept_.rend()) return nullptr;
    void* p = it->p;
    // base() points one past the reverse iterator's element, so stepping on first yields the found
    // piece itself.
    kept_.erase(std::next(it).base());
    held_ -= n;
    return p;
}

void SpareMemory::set_limit(std::size_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    limit_ = bytes;
    // The oldest go first.
    std::size_t gone = 0;
    // With 60 then 30 bytes kept and a new limit of 50, only the 60 goes.
    for (; held_ > limit_ && gone < kept_.size(); ++gone) {
        held_ -= kept_[gone].n;
        release_(kept_[gone].p, kept_[gone].n);
    }
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(gone));
}

std::size_t SpareMemory::limit() const noexcept {
    const std::lock_guard lock(mutex_);
    return limit_;
}

std::size_t SpareMemory::held() const noexcept {
    const std::lock_guard lock(mutex_);
    return held_;
}
