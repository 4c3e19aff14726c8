#include "container/scan_watch.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

thread_local ScanWatch* current_watch = nullptr;

// Pages are handed back in batches, so that a search of a few stretches leaves the
// pages it may read again alone and a long one makes few calls.
constexpr std::size_t release_batch_bytes = std::size_t{16} << 20;

std::size_t page_bytes() noexcept {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

ScanWatch::ScanWatch(const mio::mmap_source& mapping, StopCheck should_stop)
    : begin_(reinterpret_cast<std::uintptr_t>(mapping.data())),
      length_(mapping.size()),
      fd_(mapping.descriptor()),
      should_stop_(std::move(should_stop)),
      outer_(current_watch) {
    current_watch = this;
}

ScanWatch::~ScanWatch() { current_watch = outer_; }

std::size_t ScanWatch::checkpoint(byte_span data, std::size_t from, std::size_t at) {
    if (should_stop_ && should_stop_()) throw load_stopped();
    const auto first = reinterpret_cast<std::uintptr_t>(data.data());
    // Holes and pages are known only for bytes of this mapping.
    if (first < begin_ || first - begin_ > length_ || data.size() > length_ - (first - begin_)) return at;
    const std::size_t shift = first - begin_;
    release(shift + from, shift + at);
    return std::min(after_hole(shift + at), shift + data.size()) - shift;
}

// The offset itself when data stands there, else where the hole it lies in ends.
std::size_t ScanWatch::after_hole(std::size_t offset) {
    if ((offset >= data_from_ && offset < data_until_) || !holes_known_ || fd_ < 0) return offset;
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
        // No data after the offset: the rest of the file is a hole, or was cut away
        // (and the mapping reads zeros there).
        if (errno == ENXIO) return length_;
        holes_known_ = false;
        return offset;
    }
    const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    if (hole < 0) {
        holes_known_ = false;
    } else {
        data_from_ = static_cast<std::size_t>(data);
        data_until_ = static_cast<std::size_t>(hole);
    }
    return std::min(static_cast<std::size_t>(data), length_);
}

// Unmaps the whole pages of [from, to) from this process (a read-only shared
// mapping reads them from the file again if ever touched).
void ScanWatch::release(std::size_t from, std::size_t to) noexcept {
    const std::size_t page = page_bytes();
    const std::size_t start = (std::max(from, released_until_) + page - 1) / page * page;
    const std::size_t end = to / page * page;
    if (end <= start || end - start < release_batch_bytes) return;
    ::madvise(reinterpret_cast<void*>(begin_ + start), end - start, MADV_DONTNEED);
    released_until_ = end;
}

std::size_t scan_checkpoint(byte_span data, std::size_t from, std::size_t at) {
    return current_watch != nullptr ? current_watch->checkpoint(data, from, at) : at;
}
