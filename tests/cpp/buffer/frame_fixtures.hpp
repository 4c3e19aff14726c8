#pragma once
// Frames for the buffer tests: pixel patterns, inflated DBOD and SRAW frame data,
// compressed payloads that stay alive beside the buffers holding spans into them,
// and a layer to own frame entries.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer/buffer.hpp"
#include "data/file_info.hpp"
#include "layer/layer.hpp"
#include "support/byte_builder.hpp"
#include "support/exact_bytes.hpp"
#include "support/project_builder.hpp"

namespace test {

inline FileInfo frame_info(std::uint64_t width, std::uint64_t height) {
    FileInfo info;
    info.width = width;
    info.height = height;
    return info;
}

// count RGBA pixels, each different from its neighbours; seed tells patterns apart.
inline bytes pattern_pixels(std::size_t count, std::uint8_t seed) {
    bytes out;
    out.reserve(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(i * 7 + seed));
        out.push_back(static_cast<std::uint8_t>(i / 3 + seed * 5));
        out.push_back(static_cast<std::uint8_t>(seed));
        out.push_back(static_cast<std::uint8_t>(255 - i % 17));
    }
    return out;
}

inline bytes solid_pixels(std::size_t count, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    bytes out;
    out.reserve(count * 4);
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {r, g, b, a});
    return out;
}

// The rows x cols block at (x0, y0) of a width-pixel-wide RGBA frame.
inline bytes crop(const bytes& frame, std::size_t width, std::size_t x0, std::size_t y0, std::size_t cols,
                  std::size_t rows) {
    bytes out;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto from = frame.begin() + static_cast<std::ptrdiff_t>(((y0 + r) * width + x0) * 4);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(cols * 4));
    }
    return out;
}

// Inflated SRAW frame data: 8 bytes, block size, L, 4 bytes, L skipped bytes, records.
class SrawData {
public:
    explicit SrawData(std::uint32_t block_size, bytes skipped = {}) {
        b_.fill(8, 0xEE).u32(block_size).u32(static_cast<std::uint32_t>(skipped.size())).u32(0).raw(skipped);
    }
    // A pixel record of the block's RGBA pixels.
    SrawData& pixels(const bytes& rgba) { return record(run_stream(rgba)); }
    // A pixel record holding the given stream bytes.
    SrawData& record(const bytes& stream) {
        b_.u32(static_cast<std::uint32_t>(stream.size())).raw(stream);
        return *this;
    }
    SrawData& reference(std::uint32_t frames_back, std::uint32_t block_index) {
        b_.u32(0).u32(frames_back).u32(block_index);
        return *this;
    }
    SrawData& raw(std::initializer_list<std::uint8_t> tail) {
        b_.raw(tail);
        return *this;
    }
    bytes take() { return b_.take(); }

private:
    ByteBuilder b_;
};

// A frame's compressed payload spans (one zlib stream each), kept alive for the
// buffers that hold spans into them.
class Payload {
public:
    Payload() = default;
    // Inflated frame data compressed as one stream.
    explicit Payload(std::span<const std::uint8_t> data) { add_stream(data); }
    Payload& add_stream(std::span<const std::uint8_t> raw_bytes) { return add_raw(zlib_stream(raw_bytes)); }
    Payload& add_raw(const bytes& stored) {
        parts_.push_back(std::make_unique<ExactBytes>(stored));
        return *this;
    }
    span_source source() const {
        std::vector<byte_span> spans;
        for (const auto& p : parts_) spans.push_back(p->span());
        return spans;
    }

private:
    std::vector<std::unique_ptr<ExactBytes>> parts_;
};

// Where the spans of a source point, for comparing sources (spans have no ==).
inline std::vector<std::pair<const std::uint8_t*, std::size_t>> span_places(const span_source& source) {
    std::vector<std::pair<const std::uint8_t*, std::size_t>> out;
    auto add = [&](byte_span s) { out.emplace_back(s.data(), s.size()); };
    if (const auto* one = std::get_if<byte_span>(&source))
        add(*one);
    else
        for (byte_span s : std::get<std::vector<byte_span>>(source)) add(s);
    return out;
}

// A layer built from minimal header chunks; frame entries are added by hand.
inline std::shared_ptr<Layer> make_layer(std::size_t frame_bytes) {
    const bytes name{'L', 0};
    const bytes lrhd(64, 0);
    const bytes header = ByteBuilder{}.chunk("LNAM", name).chunk("LNAW", name).chunk("LRHD", lrhd).take();
    return std::make_shared<Layer>(byte_span(header), std::size_t{0}, std::size_t{0}, frame_bytes);
}

// Runs f with standard output and standard error captured; returns both texts.
template <typename F>
std::pair<std::string, std::string> captured(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        throw;
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {std::move(out), std::move(err)};
}

}  // namespace test
