#include "export/png/huffman_deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A block holds at most what a stored block can, so that one that does not code
// smaller is stored whole.
constexpr std::size_t block_bytes = 65535;

constexpr std::size_t literal_symbols = 257;  // the 256 bytes and the end of the block
constexpr unsigned end_of_block = 256;
constexpr unsigned max_code_bits = 15;
constexpr unsigned max_length_code_bits = 7;

// Bits in deflate's order, least significant first, written four bytes at a time.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) noexcept : out_(out) {}

    // The low n bits of `bits`, n at most 32.
    void put(std::uint32_t bits, unsigned n) noexcept {
        held_ |= std::uint64_t{bits} << count_;
        count_ += n;
        if (count_ >= 32) {
            const auto word = static_cast<std::uint32_t>(held_);
            std::memcpy(out_, &word, 4);  // deflate's byte order is little-endian, as this machine's
            out_ += 4;
            held_ >>= 32;
            count_ -= 32;
        }
    }
    // Pads with zero bits to a byte boundary and writes what is held.
    void align() noexcept {
        while (count_ > 0) {
            *out_++ = static_cast<std::uint8_t>(held_);
            held_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        held_ = 0;
    }
    // Where the next byte goes; only meaningful after align().
    std::uint8_t* at() const noexcept { return out_; }
    void skip(std::size_t n) noexcept { out_ += n; }

private:
    std::uint8_t* out_;
    std::uint64_t held_ = 0;
    unsigned count_ = 0;
};

static_assert(std::endian::native == std::endian::little);

// The lengths of a Huffman code for the frequencies, none over `limit` bits (0 for
// symbols that do not occur). Past the limit the frequencies are halved and the code
// built again: rarely needed, and it ends, as equal frequencies need few bits.
template <std::size_t N>
std::array<std::uint8_t, N> code_lengths(const std::array<std::uint32_t, N>& frequencies, unsigned limit) {
    std::array<std::uint64_t, N> weight{};
    std::copy(frequencies.begin(), frequencies.end(), weight.begin());
    struct Node {
        std::uint64_t weight;
        std::size_t left;   // a leaf's symbol, an inner node's first child
        std::size_t right;  // an inner node's second child; unused for a leaf
    };
    std::array<std::uint8_t, N> lengths{};
    for (;;) {
        lengths.fill(0);
        std::vector<Node> nodes;
        for (std::size_t s = 0; s < N; ++s) {
            if (weight[s] != 0) nodes.push_back({weight[s], s, 0});
        }
        const std::size_t leaves = nodes.size();
        if (leaves == 0) return lengths;
        if (leaves == 1) {
            lengths[nodes[0].left] = 1;  // deflate sends one bit even for a lone symbol
            return lengths;
        }
        std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.weight < b.weight; });
        // Two queues: the sorted leaves, and the inner nodes, made in order of weight.
        std::size_t next_leaf = 0;
        std::size_t next_inner = leaves;
        auto lightest = [&] {
            if (next_leaf < leaves && (next_inner == nodes.size() || nodes[next_leaf].weight <= nodes[next_inner].weight))
                return next_leaf++;
            return next_inner++;
        };
        while ((leaves - next_leaf) + (nodes.size() - next_inner) > 1) {
            const std::size_t a = lightest();
            const std::size_t b = lightest();
            nodes.push_back({nodes[a].weight + nodes[b].weight, a, b});
        }
        // Children come before their parents, so one pass from the root sets every depth.
        std::vector<unsigned> depth(nodes.size(), 0);
        for (std::size_t i = nodes.size(); i-- > leaves;) {
            depth[nodes[i].left] = depth[i] + 1;
            depth[nodes[i].right] = depth[i] + 1;
        }
        unsigned deepest = 0;
        for (std::size_t i = 0; i < leaves; ++i) {
            lengths[nodes[i].left] = static_cast<std::uint8_t>(depth[i]);
            deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= limit) return lengths;
        for (std::uint64_t& w : weight) w = w == 0 ? 0 : (w + 1) / 2;
    }
}

// The canonical codes of the lengths, bits reversed as deflate sends codes.
template <std::size_t N>
std::array<std::uint16_t, N> codes_of(const std::array<std::uint8_t, N>& lengths) {
    std::array<std::uint16_t, max_code_bits + 1> count{};
    for (const std::uint8_t length : lengths) {
        if (length != 0) ++count[length];
    }
    std::array<std::uint16_t, max_code_bits + 1> next{};
    for (unsigned bits = 1, code = 0; bits <= max_code_bits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = static_cast<std::uint16_t>(code);
    }
    std::array<std::uint16_t, N> codes{};
    for (std::size_t s = 0; s < N; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) continue;
        unsigned code = next[length]++;
        unsigned reversed = 0;
        for (unsigned k = 0; k < length; ++k, code >>= 1) reversed = (reversed << 1) | (code & 1);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
    return codes;
}

// The byte frequencies of a block, counted in four tables so that repeated bytes do
// not wait on one another's counts.
std::array<std::uint32_t, literal_symbols> frequencies(const std::uint8_t* p, std::size_t n) {
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][p[i]];
        ++counts[1][p[i + 1]];
        ++counts[2][p[i + 2]];
        ++counts[3][p[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][p[i]];
    std::array<std::uint32_t, literal_symbols> out{};
    for (std::size_t s = 0; s < 256; ++s) out[s] = counts[0][s] + counts[1][s] + counts[2][s] + counts[3][s];
    out[end_of_block] = 1;
    return out;
}

// The code lengths a dynamic block's header sends, run-length coded with the code
// length alphabet: 0 to 15 as they are, 16 repeats the previous length 3 to 6 times,
// 17 and 18 send 3 to 10 and 11 to 138 zeros. Each item: the symbol and its extra bits.
struct LengthItem {
    std::uint8_t symbol;
    std::uint8_t extra;
};
constexpr std::array<unsigned, 19> extra_bits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

template <std::size_t N>
std::vector<LengthItem> run_length_coded(const std::array<std::uint8_t, N>& lengths) {
    std::vector<LengthItem> items;
    for (std::size_t i = 0; i < N;) {
        const std::uint8_t length = lengths[i];
        std::size_t run = 1;
        while (i + run < N && lengths[i + run] == length) ++run;
        i += run;
        if (length == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138))
                items.push_back({18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11)});
            if (run >= 3) {
                items.push_back({17, static_cast<std::uint8_t>(run - 3)});
                run = 0;
            }
        } else {
            items.push_back({length, 0});
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6))
                items.push_back({16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3)});
        }
        for (; run > 0; --run) items.push_back({length, 0});
    }
    return items;
}

// The order in which a dynamic block's header sends the code length code's lengths.
constexpr std::array<std::uint8_t, 19> length_code_order{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void stored_block(BitWriter& out, const std::uint8_t* p, std::size_t n, bool final) {
    out.put(final ? 1 : 0, 1);
    out.put(0, 2);
    out.align();
    out.put(static_cast<std::uint32_t>(n), 16);
    out.put(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
    if (n > 0) std::memcpy(out.at(), p, n);
    out.skip(n);
}

// One block of the n bytes at p: Huffman coded, or stored where that is not larger.
void block(BitWriter& out, const std::uint8_t* p, std::size_t n, bool final) {
    const std::array<std::uint32_t, literal_symbols> count = frequencies(p, n);
    const std::array<std::uint8_t, literal_symbols> length = code_lengths(count, max_code_bits);
    // The literal/length code's lengths, then the distance code's: two codes of one bit,
    // which no literal uses but the format wants present.
    std::array<std::uint8_t, literal_symbols + 2> sent{};
    std::copy(length.begin(), length.end(), sent.begin());
    sent[literal_symbols] = 1;
    sent[literal_symbols + 1] = 1;
    const std::vector<LengthItem> items = run_length_coded(sent);
    std::array<std::uint32_t, 19> item_count{};
    for (const LengthItem& item : items) ++item_count[item.symbol];
    const std::array<std::uint8_t, 19> item_length = code_lengths(item_count, max_length_code_bits);
    unsigned sent_lengths = 19;  // at least 4
    while (sent_lengths > 4 && item_length[length_code_order[sent_lengths - 1]] == 0) --sent_lengths;

    std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * sent_lengths;
    for (const LengthItem& item : items) bits += item_length[item.symbol] + extra_bits[item.symbol];
    for (std::size_t s = 0; s < literal_symbols; ++s) bits += std::uint64_t{count[s]} * length[s];
    if (bits >= 3 + 7 + 32 + 8 * std::uint64_t{n}) {
        stored_block(out, p, n, final);
        return;
    }

    const std::array<std::uint16_t, literal_symbols> code = codes_of(length);
    const std::array<std::uint16_t, 19> item_code = codes_of(item_length);
    out.put(final ? 1 : 0, 1);
    out.put(2, 2);  // dynamic Huffman codes
    out.put(literal_symbols - 257, 5);
    out.put(2 - 1, 5);
    out.put(sent_lengths - 4, 4);
    for (unsigned k = 0; k < sent_lengths; ++k) out.put(item_length[length_code_order[k]], 3);
    for (const LengthItem& item : items) {
        out.put(item_code[item.symbol], item_length[item.symbol]);
        out.put(item.extra, extra_bits[item.symbol]);
    }
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {  // two codes of at most 15 bits each at once
        const std::uint8_t a = p[i];
        const std::uint8_t b = p[i + 1];
        out.put(code[a] | std::uint32_t{code[b]} << length[a], length[a] + length[b]);
    }
    if (i < n) out.put(code[p[i]], length[p[i]]);
    out.put(code[end_of_block], length[end_of_block]);
}

}  // namespace

std::size_t literals_deflate_bound(std::size_t size) noexcept {
    // A stored block's 5 bytes of header and up to a byte of padding per block, and the
    // empty stored block that ends a stream without a final block.
    return size + (size / block_bytes + 1) * 6 + 8;
}

std::size_t literals_deflate(const std::uint8_t* in, std::size_t size, bool last, std::uint8_t* out) {
    BitWriter bits(out);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(block_bytes, size - at);
        block(bits, in + at, n, last && at + n == size);
        at += n;
    } while (at < size);
    if (!last) stored_block(bits, nullptr, 0, false);
    bits.align();
    return static_cast<std::size_t>(bits.at() - out);
}
