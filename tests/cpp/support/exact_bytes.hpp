#pragma once
// A heap copy of test bytes whose allocation ends exactly at the last byte, so
// that the sanitizer build reports any read past the end of the data (a vector's
// spare capacity would hide it).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace test {

class ExactBytes {
public:
    explicit ExactBytes(std::span<const std::uint8_t> b)
        : data_(new std::uint8_t[b.size()]), size_(b.size()) {
        std::copy(b.begin(), b.end(), data_.get());
    }
    std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

}  // namespace test
