/*
 * Keeps three things together for each mapped file: the address range, the open descriptor and the
 * watch. map() works in locals and sets the members only once mmap has succeeded, so a failure
 * leaves the object closed. unmap() undoes it all and restores the empty state that swap() hands
 * to a moved-from object.
 */
#include "container/mmap.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace mio {

namespace {
[[noreturn]] void throw_errno() { throw std::system_error(errno, std::system_category()); }
}  // namespace

template <typename ByteT>
void basic_mmap<access_mode::read, ByteT>::map(const std::string& path) {
    // The old mapping is gone even when opening the new file then fails.
    unmap();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_errno();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close() may overwrite errno, so the cause is saved first.
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::system_category());
    }
    const auto length = static_cast<std::size_t>(st.st_size);
    void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::system_category());
    }
    data_ = static_cast<const ByteT*>(addr);
    length_ = length;
    fd_ = fd;
    guard_ = mapping_guard::watch(addr, length, fd);
}

template <typename ByteT>
void basic_mmap<access_mode::read, ByteT>::unmap() noexcept {
    // The watch ends while the range and descriptor it was given still belong to this mapping.
    mapping_guard::forget(guard_);
    guard_ = nullptr;
    if (data_ != nullptr) ::munmap(const_cast<ByteT*>(data_), length_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    length_ = 0;
    fd_ = -1;
}

template <typename ByteT>
bool basic_mmap<access_mode::read, ByteT>::size_unchanged() const noexcept {
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    return st.st_size >= 0 && static_cast<std::size_t>(st.st_size) == length_;
}

template <typename ByteT>
void basic_mmap<access_mode::read, ByteT>::swap(basic_mmap& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(length_, other.length_);
    std::swap(fd_, other.fd_);
    std::swap(guard_, other.guard_);
}

// The member definitions are visible only here, so another ByteT needs its own instantiation to
// link.
template class basic_mmap<access_mode::read, unsigned char>;

}  // namespace mio
