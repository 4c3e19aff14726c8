#include "layer/frame_reader.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/diagnostic_sink.hpp"
#include "layer/block_compaction.hpp"
#include "layer/layer.hpp"
#include "layer/storage_extent.hpp"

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
        // Most blocks reference the frame the block before did.
        if (!used_.empty() && used_.back().first == named->position) return {true, used_.back().second.get()};
        std::shared_ptr<const Frame> frame;
        if (auto it = pinned_.find(named->position); it != pinned_.end()) {
            frame = it->second;
        } else if (!reader_.available(layer_, named->position, frame)) {
            throw target_missing{};
        }
        used_.emplace_back(named->position, frame);
        return {true, frame.get()};
    }

    bool names(std::uint64_t frame_position, std::uint64_t frames_back) override {
        return named_frame(layer_, frame_position, frames_back).has_value();
    }

    // The storages of the frames used that this reader keeps and may drop before long
    // (not key frames), but for those a frame that stays (a key frame, a frame the
    // layer holds) shows as well.
    std::unordered_set<const PixelStorage*> releasable() const {
        std::unordered_set<const PixelStorage*> out, staying;
        for (const auto& [position, frame] : used_) {
            if (!frame) continue;  // a frame without pixels
            const FrameReader::Key key{&layer_, position};
            auto it = reader_.index_.find(key);
            const bool goes = it != reader_.index_.end() && it->second->frame == frame && !reader_.is_key(key);
            for (const storage_ptr& s : frame->storages()) (goes ? out : staying).insert(s.get());
        }
        for (const PixelStorage* s : staying) out.erase(s);
        return out;
    }

    // Whether the references finish() looks up (frames_back, in order) find their frames
    // at hand up to the first that would fail the decode; the frames found stay alive
    // with this object.
    bool at_hand(std::uint64_t frame_position, const std::vector<std::uint64_t>& frames_back) {
        for (const std::uint64_t back : frames_back) {
            if (back > frame_position) return true;  // the decode fails there
            try {
                (void)target(frame_position, back);
            } catch (const target_missing&) {
                return false;
            }
        }
        return true;
    }

private:
    FrameReader& reader_;
    Layer& layer_;
    const std::unordered_map<std::uint64_t, std::shared_ptr<const Frame>>& pinned_;
    // (position, frame) of each reference, in order, alive until the decode ends.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const Frame>>> used_;
};

bool FrameReader::available(Layer& layer, std::uint64_t position, std::shared_ptr<const Frame>& frame,
                            KeptIt* where) {
    if (where != nullptr) *where = kept_.end();
    const frame_cache* cache = layer.stored_cache(position);
    if (cache != nullptr && cache->has_value()) {
        frame = borrowed(**cache);
        return true;
    }
    auto it = index_.find(Key{&layer, position});
    if (it == index_.end()) return false;
    kept_.splice(kept_.begin(), kept_, it->second);  // most recently used
    frame = it->second->frame;
    if (where != nullptr) *where = it->second;
    return true;
}

std::shared_ptr<const Frame> FrameReader::read(Layer& layer, std::int64_t position, DecodeControl& control) {
    return read(layer, layer.shown_at(position), control);
}

std::shared_ptr<const Frame> FrameReader::read(Layer& layer, const ShownFrame& shown, DecodeControl& control) {
    if (!shown.entry || !layer.contents.at(*shown.entry)) return borrowed(*layer.empty_frame->get());
    if (!shown.stored) return nullptr;  // a repeat with nothing to show
    return obtain(layer, *shown.stored, control);
}

// One call of FrameReader::obtain: depth-first over the frames still to decode, without
// recursion. An SRAW frame is inflated and its own blocks decoded once; when a frame it
// references is missing, it waits with them for all it references, each pinned once at
// hand (the budget cannot drop them under it), and then pastes its references.
class FrameDecodeStack {
public:
    FrameDecodeStack(FrameReader& reader, Layer& layer, DecodeControl& control)
        : reader_(reader), layer_(layer), control_(control),
          max_waiting_bytes_(std::max(reader.budget_, reader.waiting_bytes_)) {}
    FrameDecodeStack(const FrameDecodeStack&) = delete;
    FrameDecodeStack& operator=(const FrameDecodeStack&) = delete;

    // Pins last as long as the frame that holds them; whatever ends the call, none stay.
    ~FrameDecodeStack() {
        for (Work& work : stack_)
            for (FrameReader::KeptIt it : work.pins) --it->pins;
        reader_.trim();
    }

    std::shared_ptr<const Frame> run(std::uint64_t position) {
        stack_.emplace_back(position);
        while (!stack_.empty()) {
            Work& work = stack_.back();
            if (work.waiting ? next_reference(work) : at_hand(work)) continue;
            frame_cache decoded;
            if (!decode(work, decoded)) continue;  // waits for what it references
            work.lines.replay(current_sink());
            ++reader_.decodes_;
            if (work.demand) {
                // Decoded for the blocks the frame waiting for it takes: not kept.
                pop(decoded ? std::make_shared<const Frame>(std::move(*decoded)) : nullptr, std::nullopt);
                continue;
            }
            std::shared_ptr<const Frame> kept;
            if (decoded) kept = compact_blocks(*decoded, work.releasable);
            if (decoded && !kept) kept = std::make_shared<const Frame>(std::move(*decoded));
            reader_.keep(FrameReader::Key{&layer_, work.position}, kept);
            // Trimmed once the frames it read are no longer pinned: those go first.
            pop(std::move(kept), reader_.kept_.begin());
            reader_.trim();
        }
        return result_;
    }

private:
    struct Work {
        explicit Work(std::uint64_t p, std::optional<BlockDemand> d = std::nullopt)
            : position(p), demand(std::move(d)) {}
        std::uint64_t position;
        std::optional<BlockDemand> demand;   // decoded for these blocks only, and not kept
        bool waiting = false;                // for `references`
        std::optional<SrawPartial> partial;  // its own blocks, when kept while it waits
        CollectingSink lines;                // what its decode has said so far
        std::vector<std::uint64_t> references;
        std::size_t next = 0;
        std::unordered_map<std::uint64_t, std::shared_ptr<const Frame>> pinned;
        std::vector<FrameReader::KeptIt> pins;  // entries of this reader among `pinned`
        std::unordered_set<const PixelStorage*> releasable;  // see KeptTargets::releasable
    };

    // Hands a finished frame (`where`: its entry in this reader) to the frame that waits
    // for it, or makes it the result.
    void pop(std::shared_ptr<const Frame> frame, std::optional<FrameReader::KeptIt> where) {
        for (FrameReader::KeptIt it : stack_.back().pins) --it->pins;
        stack_.pop_back();
        if (stack_.empty()) {
            result_ = std::move(frame);
            return;
        }
        Work& parent = stack_.back();
        if (where) {
            ++(*where)->pins;
            parent.pins.push_back(*where);
        }
        parent.pinned[parent.references[parent.next++]] = std::move(frame);
    }

    // The frame is kept already (by the layer or the reader): it needs no decode.
    bool at_hand(Work& work) {
        std::shared_ptr<const Frame> frame;
        FrameReader::KeptIt where;
        if (!reader_.available(layer_, work.position, frame, &where)) return false;
        pop(std::move(frame), where == reader_.kept_.end() ? std::nullopt : std::optional(where));
        return true;
    }

    // Pins the next frame a waiting frame references, or puts it on the stack to be
    // decoded first; false once all of them are pinned.
    bool next_reference(Work& work) {
        if (work.next >= work.references.size()) return false;
        const std::uint64_t wanted = work.references[work.next];
        std::shared_ptr<const Frame> frame;
        FrameReader::KeptIt where;
        if (reader_.available(layer_, wanted, frame, &where)) {
            if (where != reader_.kept_.end()) {
                ++where->pins;
                work.pins.push_back(where);
            }
            work.pinned[wanted] = std::move(frame);
            ++work.next;
        } else {
            // Kept when the budget has room for it, else decoded for what the frame takes.
            std::optional<BlockDemand> demand;
            if (work.partial && !reader_.has_room_for(layer_.empty_frame->size()))
                demand = work.partial->taken_from(wanted);
            stack_.emplace_back(wanted, std::move(demand));
        }
        return true;
    }

    // Decodes the frame into `decoded`; false when it now waits for frames it references.
    bool decode(Work& work, frame_cache& decoded) {
        if (work.partial) {
            KeptTargets targets(reader_, layer_, work.pinned);
            ScopedSink sink(work.lines);
            waiting_bytes_ -= work.partial->held_bytes();
            decoded = work.partial->finish(targets);
            work.releasable = targets.releasable();
            return true;
        }
        if (work.waiting) {
            KeptTargets targets(reader_, layer_, work.pinned);
            ScopedSink sink(work.lines);
            decoded = std::get<Buffer_SRAW>(*layer_.stored_entry(work.position))
                          .decode(targets, nullptr, work.demand ? &*work.demand : nullptr);
            work.releasable = targets.releasable();
            return true;
        }
        if (control_.should_stop()) throw decode_stopped();
        reader_.decoding(FrameReader::Key{&layer_, work.position});
        frame_entry* entry = layer_.stored_entry(work.position);
        ScopedSink sink(work.lines);
        if (auto* sraw = std::get_if<Buffer_SRAW>(entry)) return begin_sraw(work, *sraw, decoded);
        work.demand.reset();  // decoded whole
        if (auto* dbod = std::get_if<Buffer_DBOD>(entry)) decoded = dbod->decode();
        return true;
    }

    // Inflates an SRAW frame and decodes its own blocks; finishes it when what it
    // references is at hand, else lets it wait (false).
    bool begin_sraw(Work& work, Buffer_SRAW& sraw, frame_cache& decoded) {
        std::optional<SrawPartial> partial = sraw.begin_decode(nullptr, work.demand ? &*work.demand : nullptr);
        if (!partial || partial->whole()) work.demand.reset();
        if (!partial) return true;
        count_references(work.position, *partial);
        KeptTargets targets(reader_, layer_, work.pinned);
        if (targets.at_hand(work.position, partial->frames_back_in_order())) {
            decoded = partial->finish(targets);
            work.releasable = targets.releasable();
            return true;
        }
        work.references = partial->referenced_positions(true);
        work.waiting = true;
        // A frame past the bound lets its blocks go while it waits (one more inflate, on
        // very long chains only), so that waiting frames cannot hold memory without bound.
        if (waiting_bytes_ + partial->held_bytes() <= max_waiting_bytes_) {
            waiting_bytes_ += partial->held_bytes();
            work.partial = std::move(partial);
        } else {
            work.lines.clear();  // said again by the decode to come
        }
        return false;
    }

    // Counts, once per frame, the frames it references (key frames are kept longer).
    void count_references(std::uint64_t position, const SrawPartial& partial) {
        const FrameReader::Key key{&layer_, position};
        if (reader_.references_.contains(key)) return;
        const std::vector<std::uint64_t> referenced = partial.referenced_positions();
        reader_.references_[key] = static_cast<std::uint32_t>(referenced.size());
        for (const std::uint64_t r : referenced) ++reader_.referrers_[FrameReader::Key{&layer_, r}];
    }

    FrameReader& reader_;
    Layer& layer_;
    DecodeControl& control_;
    const std::size_t max_waiting_bytes_;
    std::size_t waiting_bytes_ = 0;
    std::deque<Work> stack_;
    std::shared_ptr<const Frame> result_;
};

std::shared_ptr<const Frame> FrameReader::obtain(Layer& layer, std::uint64_t position, DecodeControl& control) {
    LayerUse& use = layer_use_[&layer];
    use.last_position = position;
    use.last_read = ++reads_;
    reading_ = &layer;
    // Read: the layer is no longer given up once done (frames of it may go in turn again).
    struct EndOfRead {
        const Layer*& reading;
        LayerUse& use;
        ~EndOfRead() {
            reading = nullptr;
            use.given_up = false;
        }
    } end_of_read{reading_, use};
    return FrameDecodeStack(*this, layer, control).run(position);
}

void FrameReader::keep(const Key& key, std::shared_ptr<const Frame> frame) {
    if (auto it = index_.find(key); it != index_.end()) drop(it->second);
    kept_.push_front(Kept{key, std::move(frame)});
    index_[key] = kept_.begin();
    if (kept_.front().frame) account(*kept_.front().frame, true);
}

std::size_t FrameReader::freed_by(const Kept& kept) const {
    std::size_t n = 0;
    if (!kept.frame) return 0;
    for (const storage_ptr& storage : kept.frame->storages()) {
        auto it = storage_users_.find(storage.get());
        if (it != storage_users_.end() && it->second.users == 1) n += it->second.bytes;
    }
    return n;
}

bool FrameReader::is_key(const Key& key) const {
    auto r = referrers_.find(key);
    if (r == referrers_.end()) return false;
    if (r->second >= 2) return true;
    // A frame that starts a chain (it references none).
    auto own = references_.find(key);
    return own == references_.end() || own->second == 0;
}

bool FrameReader::gone_past(const Kept& kept) const {
    auto use = layer_use_.find(kept.key.layer);
    if (use != layer_use_.end() && use->second.last_position == kept.key.position) return false;
    return !is_key(kept.key);
}

void FrameReader::drop_passed() {
    if (passed_budget_ == SIZE_MAX || kept_.size() < 2) return;
    // From the least recently used to the newest, which stays.
    for (KeptIt it = std::prev(kept_.end()); it != kept_.begin();) {
        const KeptIt at = it--;
        if (!can_go(at) || !gone_past(*at) || layer_use_[at->key.layer].keeps_passed) continue;
        passed_gone_.insert(at->key);
        drop(at);
    }
}

void FrameReader::decoding(const Key& key) {
    if (passed_gone_.erase(key) != 0) layer_use_[key.layer].keeps_passed = true;
}

void FrameReader::trim() {
    drop_passed();
    while (held_ > passed_budget_ && kept_.size() > 1) {
        const KeptIt it = victim(false);
        if (it == kept_.end()) break;
        drop(it);
    }
    while (held_ > budget_ && kept_.size() > 1) {
        // Past the budget by no more than a frame: the newest.
        const std::size_t newest = kept_.front().frame ? kept_.front().frame->size() : 0;
        const KeptIt it = victim(held_ - budget_ > newest);
        if (it == kept_.end()) return;
        drop(it);
    }
}

FrameReader::KeptIt FrameReader::victim(bool other_layers) {
    // The least recently used frame of each layer that can go, among the frames last
    // read and among key frames.
    std::unordered_map<const Layer*, KeptIt> last_read, keys;
    // The newest frame stays, whatever the budget: it is about to be used.
    for (KeptIt it = std::prev(kept_.end()); it != kept_.begin(); --it) {
        if (!can_go(it)) continue;
        if (gone_past(*it)) return it;
        if (!other_layers) continue;
        (is_key(it->key) ? keys : last_read).try_emplace(it->key.layer, it);
    }
    return layer_victim(last_read.empty() ? keys : last_read);
}

FrameReader::KeptIt FrameReader::layer_victim(const std::unordered_map<const Layer*, KeptIt>& oldest) {
    if (oldest.empty()) return kept_.end();
    // Layers given up already first, then the one read most recently.
    const Layer* chosen = nullptr;
    std::pair<bool, std::uint64_t> best{false, 0};
    for (const auto& [layer, it] : oldest) {
        if (layer == reading_) continue;
        const LayerUse& use = layer_use_[layer];
        const std::pair<bool, std::uint64_t> rank{use.given_up, use.last_read};
        if (chosen == nullptr || rank > best) {
            chosen = layer;
            best = rank;
        }
    }
    if (chosen == nullptr) return oldest.begin()->second;  // only the layer being read
    layer_use_[chosen].given_up = true;
    return oldest.at(chosen);
}

void FrameReader::account(const Frame& frame, bool add) {
    for (const auto& [storage, bytes] : storage_extents(frame)) {
        Held& held = storage_users_[storage];
        if (add) {
            ++held.users;
            // Counted by the most any frame shows of it.
            if (bytes > held.bytes) {
                held_ += bytes - held.bytes;
                held.bytes = bytes;
            }
        } else if (--held.users == 0) {
            held_ -= held.bytes;
            storage_users_.erase(storage);
        }
    }
}

void FrameReader::drop(KeptIt it) {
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
    std::erase_if(referrers_, [&](const auto& item) { return item.first.layer == &layer; });
    std::erase_if(references_, [&](const auto& item) { return item.first.layer == &layer; });
    std::erase_if(passed_gone_, [&](const Key& key) { return key.layer == &layer; });
    layer_use_.erase(&layer);
}

void FrameReader::clear() {
    kept_.clear();
    index_.clear();
    storage_users_.clear();
    referrers_.clear();
    references_.clear();
    passed_gone_.clear();
    layer_use_.clear();
    held_ = 0;
}
