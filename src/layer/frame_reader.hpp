#pragma once
// Frames on demand: the frame at a timeline position, decoding only what it needs
// (its stored frame and, for SRAW frames, the earlier frames whose blocks it
// references), and keeping decoded frames for later requests within a memory
// budget. Each stored frame is inflated once per decode: an SRAW frame whose
// references are missing keeps its own decoded blocks while they are decoded, and
// the frames a frame under construction references stay kept until it is done.
// When over budget, the least recently used frame goes first, but frames that two
// or more frames are known to reference (key frames) after frames that fewer do,
// and frames whose pixels other kept frames show (dropping them frees nothing) stay.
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
#include <vector>

#include "base/limits.hpp"
#include "buffer/frame.hpp"
#include "layer/decode_control.hpp"

class Layer;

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
    void keep(const Key& key, std::shared_ptr<const Frame> frame);
    // Drops frames until the budget holds or nothing more can go (see above).
    void trim();
    std::size_t freed_by(const Kept& kept) const;
    void account(const Frame& frame, bool add);
    void drop(KeptIt it);

    std::size_t budget_;
    std::size_t waiting_bytes_;
    std::size_t held_ = 0;
    std::size_t decodes_ = 0;
    std::list<Kept> kept_;  // most recently used first
    std::unordered_map<Key, std::list<Kept>::iterator, KeyHash> index_;
    std::unordered_map<const PixelStorage*, std::size_t> storage_users_;
    // Stored frames known to reference each stored frame, counted once per referencing frame.
    std::unordered_map<Key, std::uint32_t, KeyHash> referrers_;
    std::unordered_map<Key, bool, KeyHash> references_counted_;
    std::unordered_map<const Layer*, std::unordered_map<const void*, std::uint64_t>> positions_;
};
