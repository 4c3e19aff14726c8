#include "layer/frame_reader.hpp"

#include <utility>
#include <variant>

#include "diagnostics/diagnostic_sink.hpp"
#include "layer/layer.hpp"

namespace {

// A reference reached a frame that is not decoded yet.
struct target_missing {};

// A pointer to a frame someone else owns (a layer's cache), for the length of a call.
std::shared_ptr<const Frame> borrowed(const Frame& frame) { return {std::shared_ptr<const Frame>(), &frame}; }

}  // namespace

// Block references read frames this reader or the layer holds, or the frames pinned
// for this decode; any other frame makes the decode give up (target_missing).
class KeptTargets final : public ReferencedFrames {
public:
    KeptTargets(FrameReader& reader, Layer& layer,
                const std::unordered_map<std::uint64_t, std::shared_ptr<const Frame>>& pinned)
        : reader_(reader), layer_(layer), pinned_(pinned) {}

    Target target(std::uint64_t frame_position, std::uint64_t frames_back) override {
        const std::optional<Named> named = named_frame(layer_, frame_position, frames_back);
        if (!named) return {};
        std::shared_ptr<const Frame> frame;
        if (auto it = pinned_.find(named->position); it != pinned_.end()) {
            frame = it->second;
        } else if (!reader_.available(layer_, named->position, frame)) {
            throw target_missing{};
        }
        used_.push_back(frame);
        return {true, frame.get()};
    }

private:
    FrameReader& reader_;
    Layer& layer_;
    const std::unordered_map<std::uint64_t, std::shared_ptr<const Frame>>& pinned_;
    std::vector<std::shared_ptr<const Frame>> used_;  // alive until the decode ends
};

bool FrameReader::available(Layer& layer, std::uint64_t position, std::shared_ptr<const Frame>& frame) {
    frame_entry& entry = *layer.contents.at(layer.frame_to_buffer.at(position));
    const frame_cache* cache = nullptr;
    if (auto* dbod = std::get_if<Buffer_DBOD>(&entry)) cache = &dbod->cache;
    if (auto* sraw = std::get_if<Buffer_SRAW>(&entry)) cache = &sraw->cache;
    if (cache != nullptr && cache->has_value()) {
        frame = borrowed(**cache);
        return true;
    }
    auto it = index_.find(Key{&layer, position});
    if (it == index_.end()) return false;
    kept_.splice(kept_.begin(), kept_, it->second);  // most recently used
    frame = it->second->frame;
    return true;
}

std::shared_ptr<const Frame> FrameReader::read(Layer& layer, std::int64_t position, DecodeControl& control) {
    const std::optional<std::size_t> index = layer.entry_at_frame(position);
    if (!index || !layer.contents.at(*index)) return borrowed(*layer.empty_frame->get());
    frame_entry& entry = *layer.contents[*index];

    const void* stored = nullptr;
    if (auto* repeat = std::get_if<Buffer_SRAW_Repeat>(&entry)) {
        stored = std::visit([](auto* target) -> const void* { return target; }, repeat->ref);
        if (stored == nullptr) return nullptr;  // a repeat with nothing to show
    } else {
        stored = std::visit([](auto& buffer) -> const void* { return &buffer; }, entry);
    }
    auto& positions = positions_[&layer];
    if (positions.empty()) {
        for (std::uint64_t p = 0; p < layer.frame_to_buffer.size(); ++p)
            std::visit([&](auto& buffer) { positions[&buffer] = p; }, *layer.contents[layer.frame_to_buffer[p]]);
    }
    auto it = positions.find(stored);
    if (it == positions.end()) return nullptr;
    return obtain(layer, it->second, control);
}

std::shared_ptr<const Frame> FrameReader::obtain(Layer& layer, std::uint64_t position, DecodeControl& control) {
    // Depth-first over the frames still to decode, without recursion: a frame whose
    // first decode finds a referenced frame missing learns all it references, pins
    // each once decoded (so the budget cannot evict them under it) and decodes again.
    struct Work {
        explicit Work(std::uint64_t p) : position(p) {}
        std::uint64_t position;
        bool references_known = false;
        std::vector<std::uint64_t> references;
        std::size_t next = 0;
        std::unordered_map<std::uint64_t, std::shared_ptr<const Frame>> pinned;
    };
    std::vector<Work> stack;
    stack.emplace_back(position);
    std::shared_ptr<const Frame> result;
    while (!stack.empty()) {
        Work& work = stack.back();
        std::shared_ptr<const Frame> frame;
        if (available(layer, work.position, frame)) {
            stack.pop_back();
            if (stack.empty())
                result = std::move(frame);
            else
                stack.back().pinned[stack.back().references[stack.back().next++]] = std::move(frame);
            continue;
        }
        if (work.references_known && work.next < work.references.size()) {
            const std::uint64_t wanted = work.references[work.next];
            if (available(layer, wanted, frame)) {
                work.pinned[wanted] = std::move(frame);
                ++work.next;
            } else {
                stack.emplace_back(wanted);
            }
            continue;
        }

        if (control.should_stop()) throw decode_stopped();
        frame_entry& entry = *layer.contents.at(layer.frame_to_buffer.at(work.position));
        CollectingSink lines;
        frame_cache decoded;
        try {
            ScopedSink sink(lines);
            if (auto* dbod = std::get_if<Buffer_DBOD>(&entry)) {
                decoded = dbod->decode();
            } else if (auto* sraw = std::get_if<Buffer_SRAW>(&entry)) {
                KeptTargets targets(*this, layer, work.pinned);
                decoded = sraw->decode(targets);
            }
        } catch (const target_missing&) {
            // Decoded again once what it references is at hand; what it said is dropped.
            work.references = std::get<Buffer_SRAW>(entry).referenced_positions();
            work.references_known = true;
            work.next = 0;
            continue;
        }
        lines.replay(current_sink());
        ++decodes_;
        std::shared_ptr<const Frame> kept;
        if (decoded) kept = std::make_shared<const Frame>(std::move(*decoded));
        keep(Key{&layer, work.position}, kept);
    }
    return result;
}

void FrameReader::keep(const Key& key, std::shared_ptr<const Frame> frame) {
    if (auto it = index_.find(key); it != index_.end()) drop(it->second);
    kept_.push_front(Kept{key, std::move(frame)});
    index_[key] = kept_.begin();
    if (kept_.front().frame) account(*kept_.front().frame, true);
    // The newest frame stays, whatever the budget: it is about to be used.
    while (held_ > budget_ && kept_.size() > 1) drop(std::prev(kept_.end()));
}

void FrameReader::account(const Frame& frame, bool add) {
    for (const storage_ptr& storage : frame.storages()) {
        std::size_t& users = storage_users_[storage.get()];
        if (add) {
            if (users++ == 0) held_ += storage->size();
        } else if (--users == 0) {
            held_ -= storage->size();
            storage_users_.erase(storage.get());
        }
    }
}

void FrameReader::drop(std::list<Kept>::iterator it) {
    if (it->frame) account(*it->frame, false);
    index_.erase(it->key);
    kept_.erase(it);
}

void FrameReader::forget(const Layer& layer) {
    for (auto it = kept_.begin(); it != kept_.end();) {
        auto next = std::next(it);
        if (it->key.layer == &layer) drop(it);
        it = next;
    }
    positions_.erase(&layer);
}

void FrameReader::clear() {
    kept_.clear();
    index_.clear();
    storage_users_.clear();
    positions_.clear();
    held_ = 0;
}
