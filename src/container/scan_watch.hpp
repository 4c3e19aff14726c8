#pragma once
// What a long tag search over a mapped project file does between stretches of bytes:
// it passes over the holes of a sparse file (a hole reads as zeros, and no tag holds
// a zero byte, so none can start in one), hands back the pages it has read, whose
// bytes hold nothing the load wants, and asks the caller whether to stop. A watch
// covers the searches its thread makes while it lives; a search with no watch (bytes
// in memory) only searches.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

#include "container/byte_reader.hpp"
#include "container/mmap.hpp"

// Whether the caller wants the load to stop now; called on the loading thread, at
// least once per stretch of bytes a search reads.
using StopCheck = std::function<bool()>;

// Thrown by a search whose stop check asked for the stop.
class load_stopped : public std::exception {
public:
    const char* what() const noexcept override { return "load stopped"; }
};

class ScanWatch {
public:
    // Watches the searches this thread makes over the mapping's bytes; an empty
    // stop check never stops them.
    ScanWatch(const mio::mmap_source& mapping, StopCheck should_stop);
    ~ScanWatch();
    ScanWatch(const ScanWatch&) = delete;
    ScanWatch& operator=(const ScanWatch&) = delete;

    // A search that began at `from` has read every position before `at` (at < data.size()):
    // returns where it goes on, `at` or past a hole, at most data.size().
    std::size_t checkpoint(byte_span data, std::size_t from, std::size_t at);

private:
    std::size_t after_hole(std::size_t offset);
    void release(std::size_t from, std::size_t to) noexcept;

    std::uintptr_t begin_;
    std::size_t length_;
    int fd_;
    StopCheck should_stop_;
    std::size_t data_from_ = 0;   // [data_from_, data_until_): bytes known to be no hole
    std::size_t data_until_ = 0;
    bool holes_known_ = true;     // false once the file system cannot tell
    std::size_t released_until_ = 0;
    ScanWatch* outer_;
};

// The checkpoint of the calling thread's watch; `at` when there is none.
std::size_t scan_checkpoint(byte_span data, std::size_t from, std::size_t at);
