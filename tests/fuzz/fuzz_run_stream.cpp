// The run-length decoders (checking first, and checking as they go), against a decoder
// of one pixel at a time. Input: a big-endian u32 output limit (kept below 64 MiB), one
// byte of start offset, then the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "buffer/run_stream.hpp"
#include "fuzz_outcomes.hpp"

namespace {

// The stream read as its packets say, a pixel at a time: nothing when a packet that
// opens before the last byte is cut short.
std::optional<std::vector<std::uint8_t>> pixel_by_pixel(byte_span stream, std::size_t offset, std::size_t limit) {
    std::vector<std::uint8_t> out;
    const std::size_t n = stream.size();
    auto put = [&](const std::uint8_t* p) {
        if (out.size() + 4 <= limit) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    };
    for (std::size_t i = offset; i < n && n - i > 1;) {
        const std::uint8_t c = stream[i];
        const std::size_t count = c < 0x80 ? std::size_t{c} + 1 : 257 - std::size_t{c};
        const std::size_t bytes = c < 0x80 ? count * 4 : 4;
        if (n - i - 1 < bytes) return std::nullopt;
        for (std::size_t k = 0; k < count; ++k) put(stream.data() + i + 1 + (c < 0x80 ? k * 4 : 0));
        i += 1 + bytes;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::size_t max_output = load_u32_be(data) % (std::size_t{64} << 20);
    const std::uint64_t offset = data[4];
    const byte_span stream(data + 5, size - 5);
    const auto pixels = decode_run_stream(stream, offset, max_output);
    // The same pixels as one at a time, or the same refusal.
    fuzz::require(pixels == pixel_by_pixel(stream, offset, max_output));
    if (pixels) fuzz::read_all(*pixels);
    // Checked and decoded in one pass into the room a frame gives it: the same again.
    const std::size_t room = std::min(max_output, run_stream_bound(stream.size()));
    std::vector<std::uint8_t> out(room);
    const std::optional<std::size_t> written = decode_checked_run_stream(stream, offset, out.data(), room);
    fuzz::require(written.has_value() == pixels.has_value());
    if (written) {
        out.resize(*written);
        fuzz::require(out == *pixels);
    }
    return 0;
}
