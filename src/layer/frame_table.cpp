#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "buffer/decompress.hpp"
#include "container/format_error.hpp"
#include "container/frame_scanners.hpp"
#include "container/tag_search.hpp"
#include "data/file_info.hpp"
#include "layer/layer.hpp"
#include "layer/timeline_math.hpp"

namespace {

// Bytes of a frame chunk head that mark an SRAW chunk as a repeat record.
constexpr std::size_t repeat_mark_15 = 15;
constexpr std::size_t repeat_mark_27 = 27;
constexpr std::size_t repeat_mark_31 = 31;

// Inflated repeat record: 12 bytes not read, mode M, count N.
constexpr std::size_t repeat_mode_at = 12;
constexpr std::size_t repeat_count_at = 16;
constexpr std::size_t repeat_record_bytes = repeat_count_at + 4;

constexpr std::uint32_t mode_loop = 1;
constexpr std::uint32_t mode_pingpong = 4;
constexpr std::uint32_t mode_random = 5;

bool is_repeat_record(byte_span data, std::size_t zchk) {
    if (!has_bytes(data, zchk, repeat_mark_31 + 1)) return false;
    const std::uint8_t* head = data.data() + zchk;
    return head[repeat_mark_15] == 12 && head[repeat_mark_27] == 1 && head[repeat_mark_31] == 100;
}

const repeat_target no_target{static_cast<Buffer_DBOD*>(nullptr)};

class FrameWalk {
public:
    FrameWalk(Layer& layer, byte_span data, std::size_t& cursor, FileInfo& info)
        : layer_(layer), data_(data), cursor_(cursor), info_(info) {}

    void run() {
        while (!tag_at(data_, cursor_, "LEXT")) {
            if (cursor_ >= data_.size())
                throw format_error(fmt::format("frame list of layer \"{}\" (clip {}, layer {}) ends at offset {} "
                                               "without its LEXT chunk",
                                               layer_.name, layer_.clip_index, layer_.layer_index, cursor_));
            if (!tag_at(data_, cursor_, "ZCHK")) {
                cursor_ = find_either_tag(data_, cursor_ + 1, "ZCHK", "LEXT");
                continue;
            }
            const std::size_t kind_at = cursor_ + frame_kind_tag_at;
            if (tag_at(data_, kind_at, "DBOD"))
                stored_frame<0>(seek_ZCHK_DBOD(data_, cursor_));
            else if (tag_at(data_, kind_at, "SRAW") && is_repeat_record(data_, cursor_))
                repeat_record();
            else if (tag_at(data_, kind_at, "SRAW"))
                stored_frame<1>(seek_ZCHK_SRAW_VEC(data_, cursor_));
            else
                ++cursor_;
        }
    }

private:
    template <std::size_t Kind>
    void stored_frame(std::vector<byte_span> spans) {
        // An empty list: the chunk was no complete frame, and the cursor has moved on.
        if (spans.empty()) return;
        if (!self_) self_ = layer_.shared_from_this();
        const span_source source{std::move(spans)};
        std::unique_ptr<frame_entry> entry;
        if constexpr (Kind == 0) {
            entry = std::make_unique<frame_entry>(std::in_place_index<0>, info_, source, self_);
        } else {
            const std::size_t position = layer_.frame_to_buffer.size();
            entry = std::make_unique<frame_entry>(std::in_place_index<1>, info_, source, self_, position);
        }
        auto* buffer = &std::get<Kind>(*entry);
        layer_.frame_to_buffer.push_back(layer_.contents.size());
        layer_.contents.push_back(std::move(entry));
        last_stored_ = repeat_target{buffer};
        run_active_ = false;
        run_mode_ = mode_loop;
    }

    void repeat_record() {
        const byte_span compressed = seek_ZCHK_SRAW(data_, cursor_);
        if (compressed.data() == nullptr) return;  // no complete record; the cursor has moved on

        // Only mode and count are read: the inflate stops after them, so a record whose
        // stream would inflate to gigabytes costs no more than its first 20 bytes.
        const std::vector<std::uint8_t> payload = decompress_span_zlib(compressed, repeat_record_bytes,
                                                                       repeat_record_bytes);
        const std::optional<std::uint32_t> mode = read_u32_be(payload, repeat_mode_at);
        const std::optional<std::uint32_t> count = read_u32_be(payload, repeat_count_at);
        if (!mode || !count) {
            // Mode and count unknown: the frame keeps its place in the timeline but shows nothing.
            append_repeat(no_target, false);
            return;
        }

        if (*count >= 2) {
            run_active_ = true;
            run_base_ = layer_.contents.size();
            run_mode_ = *mode;
            run_count_ = *count;
            run_entry();
        } else if (run_active_) {
            run_entry();
        } else {
            append_repeat(last_stored_.value_or(no_target), false);
        }
    }

    // One entry of the active run: the index it samples, then the source found there.
    void run_entry() {
        const auto cur = static_cast<std::int64_t>(layer_.contents.size());
        const auto base = static_cast<std::int64_t>(run_base_);
        const auto n = static_cast<std::int64_t>(run_count_);
        std::optional<std::int64_t> index;

        switch (run_mode_) {
            case mode_loop: {
                std::int64_t i = base - n + floor_mod(cur - base, n);
                if (i < 0) i = 0;
                // Pinned: the loop-repeat trace; tests match it.
                diag_line(diag_stream::out, fmt::format("current idx: {}, sampled idx: {}, offset: {}", cur, i, base - n));
                index = i;
                break;
            }
            case mode_pingpong: {
                const std::int64_t p = pingpong_step(cur - base - (2 * n - 2) + 1, n);
                index = std::max<std::int64_t>(base - 1 - p, 0);
                break;
            }
            case mode_random: {
                if (base > 0) {
                    const std::int64_t low = base >= n ? base - n : 0;
                    std::uniform_int_distribution<std::size_t> draw(static_cast<std::size_t>(low),
                                                                    static_cast<std::size_t>(base - 1));
                    index = static_cast<std::int64_t>(draw(engine()));
                }
                break;
            }
            default:
                // Unknown mode: the run adds no entries until the next stored frame ends it.
                return;
        }

        append_repeat(index ? resolve(static_cast<std::size_t>(*index)) : no_target, true);
    }

    // The buffer shown by the entry at index: a stored frame itself, the target of a hold,
    // or, for an entry of an earlier run, the last stored frame.
    repeat_target resolve(std::size_t index) const {
        if (index >= layer_.contents.size() || !layer_.contents[index]) return no_target;
        frame_entry& entry = *layer_.contents[index];
        switch (entry.index()) {
            case 0:
                return repeat_target{&std::get<0>(entry)};
            case 1:
                return repeat_target{&std::get<1>(entry)};
            case 2: {
                const Buffer_SRAW_Repeat& repeat = std::get<2>(entry);
                if (!repeat.has_target()) return no_target;
                if (!repeat.sampled) return repeat.ref;
                return last_stored_.value_or(no_target);
            }
            default:
                return no_target;
        }
    }

    // Seeded from the layer's identity, so a layer draws the same random frames on every
    // load; only when a random run draws (seeding costs more than reading most layers).
    std::mt19937& engine() {
        if (!engine_) {
            const std::string identity = fmt::format("{}{}{}", layer_.clip_index, layer_.layer_index, layer_.name);
            engine_.emplace(std::hash<std::string>{}(identity));
        }
        return *engine_;
    }

    void append_repeat(const repeat_target& target, bool sampled) {
        std::unique_ptr<frame_entry> entry;
        if (sampled)
            entry = std::make_unique<frame_entry>(std::in_place_index<2>, target, sampled);
        else
            entry = std::make_unique<frame_entry>(std::in_place_index<2>, target);
        layer_.contents.push_back(std::move(entry));
    }

    Layer& layer_;
    byte_span data_;
    std::size_t& cursor_;
    FileInfo& info_;
    std::shared_ptr<Layer> self_;
    std::optional<std::mt19937> engine_;

    std::optional<repeat_target> last_stored_;
    bool run_active_ = false;
    std::uint32_t run_mode_ = mode_loop;
    std::uint32_t run_count_ = 0;
    std::size_t run_base_ = 0;
};

}  // namespace

void Layer::read_into_layer(byte_span data, std::size_t& cursor, FileInfo& info) {
    FrameWalk(*this, data, cursor, info).run();
}
