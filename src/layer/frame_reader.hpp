#pragma once
// Frames on demand: the frame at a timeline position, decoding only what it needs
// (its stored frame and, for SRAW frames, the earlier frames whose blocks it
// references), and keeping decoded frames for later requests within a memory
// budget. Each stored frame is inflated once per decode: an SRAW frame whose
// references are missing keeps its own decoded blocks while they are decoded, and
// the frames a frame under construction references stay kept until it is done.
// When over budget, frames go in this order, the newest frame and the frames a
// decode in flight reads staying whatever the budget:
// - frames a layer's reads have gone past: not the frame last read from their layer
//   and not a key frame, least recently used first (in an export, at once, until the
//   layer needs one of them again: keep_passed_within);
// - then, once past the budget by more than the newest frame's size, frames last read
//   from their layer, then key frames (referenced by two frames or more, or by one
//   while referencing none: a chain decoded again starts from them), each one layer
//   at a time, never the layer being read while another has such a frame: layers
//   given up already (that lost frames this way since their last read) first, the one
//   read most recently first among them and among the others (when layers are read in
//   turn, the one read again last); least recently used first within the layer.
// A budget is thus exceeded by up to the newest frame, and a frame is trimmed for only
// once the frames it read are no longer pinned (those go first).
// A compositor's order (each position, every layer) is a loop over the layers: the
// least recently used frame there is always the next layer's, dropped just before it
// is needed, so every read decoded its whole chain. Giving up the same layers from
// loop to loop keeps the others at one decode a read; a budget short of the layers'
// last frames keeps their key frames, each read decoding its chain from there rather
// than another layer's key frame going.
// A frame that a frame being decoded references and that is missing is decoded whole
// and kept while the budget has room for a frame more; past that, it is decoded only
// for the blocks taken from it (and those they copy), and not kept: a chain decoded
// again past the budget decodes the pixels that the frame read shows, no others, and
// takes no copies of blocks to keep (below).
// A decoded grid frame that shows no more than two thirds of a storage piece of a
// frame read that may go (kept by this reader, not a key frame) takes those blocks
// into storage of its own (block_compaction.hpp): the rest of the piece, blocks no
// later frame shows, is released with that frame instead of staying held unseen.
// Frames whose pixels other kept frames show stay (dropping them frees nothing).
// The budget counts each storage once, however many frames show it, by the bytes it
// really holds (storage_extent.hpp).
// A frame dropped and needed again is decoded again. Frames a layer holds from
// cache_layer_contents are used as they are. One reader may serve many layers (one
// budget for a whole file, read in any order). Not thread-safe: the owner
// serialises calls (and keeps the layers' caches unchanged while a returned frame
// is in use).

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/limits.hpp"
#include "buffer/frame.hpp"
#include "layer/decode_control.hpp"

class Layer;
struct ShownFrame;

class FrameReader {
public:
    // Frames halfway decoded while what they reference is decoded first hold up to
    // max(budget, waiting_bytes); past that, a frame is inflated again when its turn comes.
    static constexpr std::size_t default_waiting_bytes = ::default_waiting_bytes;

    explicit FrameReader(std::size_t budget_bytes, std::size_t waiting_bytes = default_waiting_bytes)
        : budget_(budget_bytes), waiting_bytes_(waiting_bytes) {}

    // The frame shown at `position` of the layer's timeline (resolved by its repeat
    // modes as get_cache_at_frame resolves it); nullptr when that frame has no pixels.
    // Throws what the lookup and the decode throw, and decode_stopped when `control`
    // asks between frames.
    std::shared_ptr<const Frame> read(Layer& layer, std::int64_t position, DecodeControl& control);
    // The same for a position already resolved (Layer::shown_at).
    std::shared_ptr<const Frame> read(Layer& layer, const ShownFrame& shown, DecodeControl& control);

    // Frames that reads have gone past (the first kind above) go as soon as the kept
    // frames hold more than `bytes`, also within the budget: a reader that goes through a
    // layer once, as an export does, seldom needs them again, and their memory serves
    // the next frames. The budget by default. Once this is set, a layer keeps none of
    // them until one it let go is decoded again (a loop, a ping-pong, a drawing shown
    // again, a reference reaching back past the frame read last): from then on, the
    // layer's go only beyond `bytes`.
    void keep_passed_within(std::size_t bytes) noexcept { passed_budget_ = bytes; }

    // Drops what is kept of one layer, or of all.
    void forget(const Layer& layer);
    void clear();

    std::size_t budget() const noexcept { return budget_; }
    // Bytes of the distinct pixel storage the kept frames hold.
    std::size_t held_bytes() const noexcept { return held_; }
    // Stored frames decoded so far.
    std::size_t decodes() const noexcept { return decodes_; }

private:
    struct Key {
        const Layer* layer;
        std::uint64_t position;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<const void*>{}(k.layer) ^ (std::hash<std::uint64_t>{}(k.position) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Kept {
        Key key;
        std::shared_ptr<const Frame> frame;
        std::uint32_t pins = 0;  // frames under construction that read it
    };
    using KeptIt = std::list<Kept>::iterator;
    friend class KeptTargets;
    friend class FrameDecodeStack;

    // The stored frame's pixels when the layer or this reader holds them; *where is
    // set to the reader's entry, or to kept_.end() for a frame the layer holds.
    bool available(Layer& layer, std::uint64_t position, std::shared_ptr<const Frame>& frame,
                   KeptIt* where = nullptr);
    std::shared_ptr<const Frame> obtain(Layer& layer, std::uint64_t position, DecodeControl& control);
    // Keeps the frame as the most recently used (trim() is the caller's).
    void keep(const Key& key, std::shared_ptr<const Frame> frame);
    // Drops frames until the budget holds or nothing more can go (see above).
    void trim();
    // Drops the frames gone past of layers that keep none (see keep_passed_within).
    void drop_passed();
    // Before a stored frame is decoded: its layer keeps frames gone past from now on
    // when it is one of those dropped at once.
    void decoding(const Key& key);
    // Whether a frame of `bytes` more fits in the budget.
    bool has_room_for(std::size_t bytes) const noexcept { return held_ <= budget_ && bytes <= budget_ - held_; }
    std::size_t freed_by(const Kept& kept) const;
    bool can_go(KeptIt it) const { return it->pins == 0 && freed_by(*it) > 0; }
    // Referenced by two frames or more, or by one while it references none.
    bool is_key(const Key& key) const;
    // Whether the layer's reads have gone past the frame (the first kind above).
    bool gone_past(const Kept& kept) const;
    // The frame to drop next (kept_.end() when none can go); frames of the first kind
    // only, unless other_layers.
    KeptIt victim(bool other_layers);
    KeptIt layer_victim(const std::unordered_map<const Layer*, KeptIt>& oldest);
    void account(const Frame& frame, bool add);
    void drop(KeptIt it);

    std::size_t budget_;
    std::size_t passed_budget_ = SIZE_MAX;
    std::size_t waiting_bytes_;
    std::size_t held_ = 0;
    std::size_t decodes_ = 0;
    std::list<Kept> kept_;  // most recently used first
    std::unordered_map<Key, std::list<Kept>::iterator, KeyHash> index_;
    struct Held {
        std::size_t users = 0;  // kept frames that show the storage
        std::size_t bytes = 0;  // what it holds, as counted
    };
    std::unordered_map<const PixelStorage*, Held> storage_users_;
    struct LayerUse {
        std::uint64_t last_position = 0;  // of the last read
        std::uint64_t last_read = 0;      // tick of the last read
        bool given_up = false;            // frames of it went since (see above)
        bool keeps_passed = false;        // a frame gone past it let go was decoded again
    };
    std::unordered_map<const Layer*, LayerUse> layer_use_;
    std::uint64_t reads_ = 0;
    const Layer* reading_ = nullptr;    // during a read

    // Stored frames known to reference each stored frame, counted once per referencing frame.
    std::unordered_map<Key, std::uint32_t, KeyHash> referrers_;
    // The number of stored frames each SRAW frame references, once counted.
    std::unordered_map<Key, std::uint32_t, KeyHash> references_;
    // Frames gone past that went at once (layers that keep none, see keep_passed_within).
    std::unordered_set<Key, KeyHash> passed_gone_;
};
