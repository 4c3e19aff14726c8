#include "export/png/huffman_deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "export/png/near_matches.hpp"

namespace {

using namespace png::near;

// A stored block holds at most this much: a block that does not code smaller is
// stored in pieces.
constexpr std::size_t stored_bytes = 65535;

constexpr std::size_t literal_symbols = 286;  // the 256 bytes, the end of the block, 29 lengths
constexpr std::size_t distance_symbols = 30;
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

// Deflate's length and distance symbols: the first value each stands for and its extra bits.
constexpr std::array<std::uint16_t, 29> length_base{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base{1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

template <std::size_t N>
constexpr std::uint8_t symbol_of(const std::array<std::uint16_t, N>& base, unsigned value) noexcept {
    std::uint8_t s = 0;
    while (std::size_t{s} + 1 < N && base[s + 1] <= value) ++s;
    return s;
}

// The distance symbol of d, 1 to 32768: d - 1 below 4, else two symbols to each power
// of two that d - 1 reaches, the upper one for its upper half.
constexpr std::uint8_t distance_symbol(unsigned d) noexcept {
    const unsigned v = d - 1;
    if (v < 4) return static_cast<std::uint8_t>(v);
    const unsigned k = static_cast<unsigned>(std::bit_width(v)) - 1;
    return static_cast<std::uint8_t>(2 * k + ((v >> (k - 1)) & 1));
}

static_assert([] {  // each symbol's first and last distance
    for (std::size_t s = 0; s < distance_symbols; ++s) {
        const unsigned last = s + 1 < distance_symbols ? distance_base[s + 1] - 1u : 32768u;
        if (distance_symbol(distance_base[s]) != s || distance_symbol(last) != s) return false;
    }
    return true;
}());

constexpr auto length_symbols = [] {
    std::array<std::uint8_t, max_match + 1> out{};
    for (unsigned n = min_match; n <= max_match; ++n) out[n] = symbol_of(length_base, n);
    return out;
}();

// The counts of a block's literal/length and distance symbols.
struct SymbolCounts {
    std::array<std::uint32_t, literal_symbols> literal{};
    std::array<std::uint32_t, distance_symbols> distance{};
};

// Adds the counts of the n bytes at p. A long run is counted in four tables so that
// repeated bytes do not wait on one another's counts; a short one (between two
// matches) straight into `out`, as clearing and adding up the tables would cost more.
void count_literals(const std::uint8_t* p, std::size_t n, std::array<std::uint32_t, literal_symbols>& out) {
    constexpr std::size_t short_run = 1024;
    if (n < short_run) {
        for (std::size_t i = 0; i < n; ++i) ++out[p[i]];
        return;
    }
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][p[i]];
        ++counts[1][p[i + 1]];
        ++counts[2][p[i + 2]];
        ++counts[3][p[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][p[i]];
    for (std::size_t s = 0; s < 256; ++s) out[s] += counts[0][s] + counts[1][s] + counts[2][s] + counts[3][s];
}

SymbolCounts counts_of(const std::uint8_t* p, const Tokens& tokens) {
    SymbolCounts out;
    std::size_t at = 0;
    for (const Match& m : tokens.matches) {
        count_literals(p + at, m.at - at, out.literal);
        ++out.literal[257 + length_symbols[m.length]];
        ++out.distance[distance_symbol(m.distance)];
        at = m.at + m.length;
    }
    count_literals(p + at, tokens.bytes - at, out.literal);
    out.literal[end_of_block] = 1;
    return out;
}

// A dynamic block's codes, fitted to its counts, and the header that sends them.
struct BlockCodes {
    std::array<std::uint8_t, literal_symbols> length;
    std::array<std::uint8_t, distance_symbols> distance_length;
    std::vector<LengthItem> items;
    std::array<std::uint8_t, 19> item_length;
    unsigned sent_lengths = 19;
};

BlockCodes codes_for(const SymbolCounts& count) {
    BlockCodes c;
    c.length = code_lengths(count.literal, max_code_bits);
    c.distance_length = code_lengths(count.distance, max_code_bits);
    // A block without matches still sends a distance code: two codes of one bit.
    if (std::all_of(c.distance_length.begin(), c.distance_length.end(), [](std::uint8_t l) { return l == 0; })) {
        c.distance_length[0] = 1;
        c.distance_length[1] = 1;
    }
    std::array<std::uint8_t, literal_symbols + distance_symbols> sent{};
    std::copy(c.length.begin(), c.length.end(), sent.begin());
    std::copy(c.distance_length.begin(), c.distance_length.end(), sent.begin() + literal_symbols);
    c.items = run_length_coded(sent);
    std::array<std::uint32_t, 19> item_count{};
    for (const LengthItem& item : c.items) ++item_count[item.symbol];
    c.item_length = code_lengths(item_count, max_length_code_bits);
    while (c.sent_lengths > 4 && c.item_length[length_code_order[c.sent_lengths - 1]] == 0) --c.sent_lengths;
    return c;
}

std::uint64_t coded_bits(const BlockCodes& c, const SymbolCounts& count) {
    std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * c.sent_lengths;
    for (const LengthItem& item : c.items) bits += c.item_length[item.symbol] + extra_bits[item.symbol];
    for (std::size_t s = 0; s < literal_symbols; ++s) {
        const unsigned extra = s > 256 ? length_extra[s - 257] : 0;
        bits += std::uint64_t{count.literal[s]} * (c.length[s] + extra);
    }
    for (std::size_t s = 0; s < distance_symbols; ++s) {
        bits += std::uint64_t{count.distance[s]} * (c.distance_length[s] + distance_extra[s]);
    }
    return bits;
}

void put_literals(BitWriter& out, const std::array<std::uint16_t, literal_symbols>& code,
                  const std::array<std::uint8_t, literal_symbols>& length, const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {  // two codes of at most 15 bits each at once
        const std::uint8_t a = p[i];
        const std::uint8_t b = p[i + 1];
        out.put(code[a] | std::uint32_t{code[b]} << length[a], length[a] + length[b]);
    }
    if (i < n) out.put(code[p[i]], length[p[i]]);
}

void put_tokens(BitWriter& out, const BlockCodes& c, const std::uint8_t* p, const Tokens& tokens) {
    const std::array<std::uint16_t, literal_symbols> code = codes_of(c.length);
    const std::array<std::uint16_t, distance_symbols> distance_code = codes_of(c.distance_length);
    std::size_t at = 0;
    for (const Match& m : tokens.matches) {
        put_literals(out, code, c.length, p + at, m.at - at);
        at = m.at + m.length;
        const unsigned ls = length_symbols[m.length];
        out.put(code[257 + ls], c.length[257 + ls]);
        out.put(m.length - length_base[ls], length_extra[ls]);
        const unsigned ds = distance_symbol(m.distance);
        out.put(distance_code[ds], c.distance_length[ds]);
        out.put(m.distance - distance_base[ds], distance_extra[ds]);
    }
    put_literals(out, code, c.length, p + at, tokens.bytes - at);
    out.put(code[end_of_block], c.length[end_of_block]);
}

// A block of n bytes is stored (in pieces) where its codes take as many bits or more.
bool stored_instead(std::uint64_t coded, std::size_t n) noexcept { return coded >= 3 + 7 + 32 + 8 * std::uint64_t{n}; }

// Where the stream stands after n bytes stored in pieces from bit `at` on: each piece's
// 3 header bits, the padding to a byte, its length and complement, its bytes.
std::uint64_t after_stored(std::uint64_t at, std::size_t n) noexcept {
    std::size_t done = 0;
    do {
        const std::size_t piece = std::min(stored_bytes, n - done);
        at = (at + 3 + 7) / 8 * 8 + 32 + 8 * std::uint64_t{piece};
        done += piece;
    } while (done < n);
    return at;
}

// One block of the tokens standing for the bytes at p: Huffman coded, or stored (in
// pieces) where that is not larger.
void block(BitWriter& out, const std::uint8_t* p, const Tokens& tokens, bool final) {
    const SymbolCounts count = counts_of(p, tokens);
    const BlockCodes c = codes_for(count);
    const std::size_t n = tokens.bytes;
    if (stored_instead(coded_bits(c, count), n)) {
        std::size_t at = 0;
        do {
            const std::size_t piece = std::min(stored_bytes, n - at);
            stored_block(out, p + at, piece, final && at + piece == n);
            at += piece;
        } while (at < n);
        return;
    }
    out.put(final ? 1 : 0, 1);
    out.put(2, 2);  // dynamic Huffman codes
    out.put(literal_symbols - 257, 5);
    out.put(distance_symbols - 1, 5);
    out.put(c.sent_lengths - 4, 4);
    for (unsigned k = 0; k < c.sent_lengths; ++k) out.put(c.item_length[length_code_order[k]], 3);
    const std::array<std::uint16_t, 19> item_code = codes_of(c.item_length);
    for (const LengthItem& item : c.items) {
        out.put(item_code[item.symbol], c.item_length[item.symbol]);
        out.put(item.extra, extra_bits[item.symbol]);
    }
    put_tokens(out, c, p, tokens);
}

// Calls block(from, tokens) for each block of the stream of the `size` bytes at `in`.
template <class Block>
void each_block(const std::uint8_t* in, std::size_t size, NearDistances distances, Block&& block) {
    thread_local Tokens tokens;
    std::size_t at = 0;
    do {
        const std::size_t from = at;
        at = collect(in, at, size, distances, tokens);
        block(from, tokens);
    } while (at < size);
}

}  // namespace

std::size_t literals_deflate_bound(std::size_t size) noexcept {
    // Stored blocks' 5 bytes of header and up to a byte of padding: one per 65535 bytes
    // and one more per block, a block standing for at least block_tokens bytes; and the
    // empty stored block that ends a stream without a final block.
    return size + (size / stored_bytes + size / block_tokens + 2) * 6 + 8;
}

std::size_t near_match_deflate(const std::uint8_t* in, std::size_t size, NearDistances distances, bool last,
                               std::uint8_t* out) {
    BitWriter bits(out);
    each_block(in, size, distances, [&](std::size_t from, const Tokens& tokens) {
        block(bits, in + from, tokens, last && from + tokens.bytes == size);
    });
    if (!last) stored_block(bits, nullptr, 0, false);
    bits.align();
    return static_cast<std::size_t>(bits.at() - out);
}

std::size_t near_match_deflate_size(const std::uint8_t* in, std::size_t size, NearDistances distances, bool last) {
    std::uint64_t bits = 0;
    each_block(in, size, distances, [&](std::size_t from, const Tokens& tokens) {
        const SymbolCounts count = counts_of(in + from, tokens);
        const std::uint64_t coded = coded_bits(codes_for(count), count);
        bits = stored_instead(coded, tokens.bytes) ? after_stored(bits, tokens.bytes) : bits + coded;
    });
    if (!last) bits = after_stored(bits, 0);
    return static_cast<std::size_t>((bits + 7) / 8);
}

std::size_t literals_deflate(const std::uint8_t* in, std::size_t size, bool last, std::uint8_t* out) {
    return near_match_deflate(in, size, {}, last, out);
}
