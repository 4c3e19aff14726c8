#pragma once
// Builders of project file bytes for the C++ tests: big-endian numbers, tags,
// UTF-16BE header text, sync-marked blocks, tagged chunks, zlib streams and the
// run-length pixel stream.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test {

using bytes = std::vector<std::uint8_t>;

class ByteBuilder {
public:
    ByteBuilder& u8(std::uint8_t v) {
        data_.push_back(v);
        return *this;
    }
    ByteBuilder& u16(std::uint16_t v) {
        data_.push_back(static_cast<std::uint8_t>(v >> 8));
        data_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    ByteBuilder& u32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) data_.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    ByteBuilder& tag(std::string_view t) {
        data_.insert(data_.end(), t.begin(), t.end());
        return *this;
    }
    ByteBuilder& raw(std::span<const std::uint8_t> b) {
        data_.insert(data_.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& raw(std::initializer_list<std::uint8_t> b) {
        data_.insert(data_.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& fill(std::size_t n, std::uint8_t v = 0) {
        data_.insert(data_.end(), n, v);
        return *this;
    }
    ByteBuilder& sync() { return raw({0x5A, 0xAF, 0xAA, 0xAB}); }
    // Tag, big-endian length, payload.
    ByteBuilder& chunk(std::string_view t, std::span<const std::uint8_t> payload) {
        tag(t).u32(static_cast<std::uint32_t>(payload.size()));
        return raw(payload);
    }
    // Marker, 4 bytes, length at +8, 4 bytes, payload at +16.
    ByteBuilder& header_block(std::span<const std::uint8_t> payload) {
        sync().u32(0).u32(static_cast<std::uint32_t>(payload.size())).u32(0);
        return raw(payload);
    }
    // Marker, 4 bytes, length at +8, payload at +12.
    ByteBuilder& image_block(std::span<const std::uint8_t> payload) {
        sync().u32(0).u32(static_cast<std::uint32_t>(payload.size()));
        return raw(payload);
    }

    std::size_t size() const { return data_.size(); }
    const bytes& get() const { return data_; }
    bytes take() { return std::move(data_); }
    std::span<const std::uint8_t> span() const { return data_; }

private:
    bytes data_;
};

// UTF-16BE code units, then the 4 trailing bytes that are not text.
inline bytes utf16_payload(std::u16string_view units, std::uint32_t trailer = 0) {
    ByteBuilder b;
    for (char16_t u : units) b.u16(static_cast<std::uint16_t>(u));
    b.u32(trailer);
    return b.take();
}

// Header text payload: each token followed by a line feed, then 4 trailing bytes.
inline bytes header_payload(std::initializer_list<std::u16string_view> tokens) {
    std::u16string text;
    for (auto t : tokens) {
        text += t;
        text += u'\n';
    }
    return utf16_payload(text);
}

// One complete zlib stream of the bytes.
inline bytes zlib_stream(std::span<const std::uint8_t> raw_bytes, int level = 6) {
    uLongf out_len = compressBound(static_cast<uLong>(raw_bytes.size()));
    bytes out(out_len);
    if (compress2(out.data(), &out_len, raw_bytes.data(), static_cast<uLong>(raw_bytes.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(out_len);
    return out;
}

// Run-length stream of RGBA pixels: runs of 2 to 129 equal pixels become run
// packets, everything else literal packets of up to 128 pixels; stored as B, G, R, A.
inline bytes run_stream(std::span<const std::uint8_t> rgba) {
    const std::size_t n = rgba.size() / 4;
    auto same = [&](std::size_t a, std::size_t b) {
        return rgba[a * 4] == rgba[b * 4] && rgba[a * 4 + 1] == rgba[b * 4 + 1] &&
               rgba[a * 4 + 2] == rgba[b * 4 + 2] && rgba[a * 4 + 3] == rgba[b * 4 + 3];
    };
    auto put = [&](bytes& out, std::size_t p) {
        out.insert(out.end(), {rgba[p * 4 + 2], rgba[p * 4 + 1], rgba[p * 4], rgba[p * 4 + 3]});
    };
    bytes out;
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < 129 && same(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(257 - run));
            put(out, i);
            i += run;
            continue;
        }
        std::size_t lit = 1;
        while (i + lit < n && lit < 128 && !(i + lit + 1 < n && same(i + lit, i + lit + 1))) ++lit;
        out.push_back(static_cast<std::uint8_t>(lit - 1));
        for (std::size_t k = 0; k < lit; ++k) put(out, i + k);
        i += lit;
    }
    return out;
}

}  // namespace test
