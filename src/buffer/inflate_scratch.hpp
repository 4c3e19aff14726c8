#pragma once
// Reusable output storage for inflating: grows as needed, never shrinks below what
// was used, never zero-fills; one per thread (see thread_scratch()). Large
// capacities are anonymous mappings, so pages never written cost nothing.

#include <cstddef>
#include <cstdint>

class InflateScratch {
public:
    InflateScratch() noexcept = default;
    ~InflateScratch();
    InflateScratch(const InflateScratch&) = delete;
    InflateScratch& operator=(const InflateScratch&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Makes room for at least n bytes; the contents need not survive. Throws
    // std::bad_alloc when the system refuses.
    void reserve(std::size_t n);
    // The same, reporting failure instead of throwing.
    bool try_reserve(std::size_t n) noexcept;
    // Makes room for at least n bytes, keeping the first `keep` bytes.
    void grow(std::size_t n, std::size_t keep);
    // Records that the first n bytes may have been written (what trim gives back).
    void note_written(std::size_t n) noexcept;
    // Bytes that may be resident: the most ever written since the last trim.
    std::size_t written() const noexcept { return written_; }
    // Gives the pages beyond keep_bytes back to the system; their contents are lost.
    void trim(std::size_t keep_bytes) noexcept;

private:
    bool replace(std::size_t n, std::size_t keep) noexcept;
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t written_ = 0;
    bool mapped_ = false;
};

// This thread's scratch, for inflate_spans callers.
InflateScratch& thread_scratch();
