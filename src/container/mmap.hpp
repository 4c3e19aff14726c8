#pragma once
// A small read-only memory mapping of a whole file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "container/mapping_guard.hpp"

namespace mio {

enum class access_mode { read };

template <access_mode Mode, typename ByteT>
class basic_mmap;

// Maps a file read-only and shared. Failures raise std::system_error with the
// operating system's error code; a file of size 0 cannot be mapped (EINVAL). The
// mapping is watched (mapping_guard): a read of bytes that a cut took away gives
// zeros instead of SIGBUS, and guard() tells what was lost.
template <typename ByteT>
class basic_mmap<access_mode::read, ByteT> {
public:
    basic_mmap() = default;
    explicit basic_mmap(const std::string& path) { map(path); }
    basic_mmap(const basic_mmap&) = delete;
    basic_mmap& operator=(const basic_mmap&) = delete;
    basic_mmap(basic_mmap&& other) noexcept { swap(other); }
    basic_mmap& operator=(basic_mmap&& other) noexcept {
        if (this != &other) {
            unmap();
            swap(other);
        }
        return *this;
    }
    ~basic_mmap() { unmap(); }

    void map(const std::string& path);
    // Unmaps the bytes and closes the descriptor; may be repeated.
    void unmap() noexcept;

    const ByteT* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return length_; }
    std::size_t length() const noexcept { return length_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // The open file's descriptor (-1 when closed), for questions about the file's
    // layout; reading through it is not needed, the mapping holds the bytes.
    int descriptor() const noexcept { return fd_; }
    bool empty() const noexcept { return length_ == 0; }
    // Whether the open file still has the size it was mapped with (fstat on the kept
    // descriptor). A file cut short in place leaves pages of the mapping without bytes,
    // and reading them raises SIGBUS; a file replaced by a rename keeps the old inode,
    // which this descriptor and the mapping still hold, so it stays unchanged. False
    // when nothing is mapped or fstat fails.
    bool size_unchanged() const noexcept;
    // The watch over this mapping, for mapping_guard::check; nullptr when closed.
    const mapping_guard::Region* guard() const noexcept { return guard_; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(data_), length_};
    }

private:
    void swap(basic_mmap& other) noexcept;

    const ByteT* data_ = nullptr;
    std::size_t length_ = 0;
    int fd_ = -1;
    mapping_guard::Region* guard_ = nullptr;
};

extern template class basic_mmap<access_mode::read, unsigned char>;

using mmap_source = basic_mmap<access_mode::read, unsigned char>;

}  // namespace mio
