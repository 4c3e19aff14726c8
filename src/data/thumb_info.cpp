#include "data/thumb_info.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "base/limits.hpp"
#include "data/key_walk.hpp"

namespace {

const data::key_table<ThumbInfo>& thumb_keys() {
    // Built once, on first use; never freed.
    static const auto* const table = new data::key_table<ThumbInfo>{
        {"Width", &ThumbInfo::width},
        {"Height", &ThumbInfo::height},
        {"Type", &ThumbInfo::type},
    };
    return *table;
}

}  // namespace

ThumbInfo::ThumbInfo(const std::vector<std::string>& tokens) {
    data::walk_keys(*this, thumb_keys(), tokens);
}

std::vector<unsigned char> ThumbInfo::reserve_buffer(std::size_t n) const {
    // Width and height come from the file: a size that does not fit a signed
    // 64-bit count is refused before anything is allocated.
    const std::optional<std::size_t> size = checked_image_bytes(width, height, n);
    if (!size || *size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    return std::vector<unsigned char>(*size, 0);
}

std::string ThumbInfo::info_text() const {
    return fmt::format("Thumbnail Info:\nWxH: {} x {}\nType: {}\n", width, height, type);
}

void ThumbInfo::print_info() const {
    const std::string text = info_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
}
