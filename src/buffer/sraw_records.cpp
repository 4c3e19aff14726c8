#include "buffer/sraw_records.hpp"

#include "buffer/decompress.hpp"

namespace {

// Inflated SRAW frame data: 8 bytes, block size at 8, L at 12, 4 bytes, L bytes
// skipped, then the block records.
constexpr std::size_t header_bytes = 20;
constexpr std::size_t block_size_at = 8;
constexpr std::size_t skip_length_at = 12;

}  // namespace

std::optional<SrawData> inflate_sraw(const std::vector<byte_span>& spans, std::size_t limit) {
    SrawData out;
    out.data = inflate_spans(spans, limit, thread_scratch());
    const byte_span view = out.data;
    const auto skip = read_u32_be(view, skip_length_at);
    if (out.data.size() < header_bytes || !skip || *skip > out.data.size() - header_bytes) return std::nullopt;
    out.block_size = *read_u32_be(view, block_size_at);
    out.records_at = header_bytes + *skip;
    return out;
}
